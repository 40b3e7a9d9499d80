// hls.js is large and only needed once a stream is chosen, so it is fetched on
// first use. Its transmuxer runs in the separately shipped worker script.
import hlsWorkerUrl from 'hls.js/dist/hls.worker.js?url';

export async function createHls(config = {}) {
  const { default: Hls } = await import('hls.js');
  if (!Hls.isSupported()) return null;
  return new Hls({ ...config, enableWorker: true, workerPath: hlsWorkerUrl });
}
