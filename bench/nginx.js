// nginx on loopback serving one folder: the peer of the browser benchmarks.
// The configuration is scripts/bench's (start_nginx), with the isolation
// headers the app's pages are served with, so that beside the page only the
// server differs. nginx's workers run as an unprivileged user: the folder
// and every folder above it must be readable by all.
import { spawn } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const NGINX = process.env.NALVO_NGINX ?? '/usr/sbin/nginx';
const TYPES = 'text/html html; text/javascript js; text/css css; image/png png; '
  + 'application/vnd.apple.mpegurl m3u8; video/mp2t ts; application/x-subrip srt; text/x-ssa ass;';

// A port nobody listens on now; nginx may still lose it to someone else, and
// then the start is tried again on another.
async function freePort() {
  const server = createServer();
  await new Promise((done, fail) => server.once('error', fail).listen(0, '127.0.0.1', done));
  const { port } = server.address();
  await new Promise((done) => server.close(done));
  return port;
}

function configuration(prefix, root, port, workers) {
  return `worker_processes ${workers};
pid ${prefix}/nginx.pid;
error_log ${prefix}/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on; tcp_nopush on; tcp_nodelay on;
  keepalive_requests 100000;
  types { ${TYPES} }
  server {
    listen 127.0.0.1:${port};
    root ${root};
    add_header cache-control no-store always;
    add_header cross-origin-opener-policy same-origin always;
    add_header cross-origin-embedder-policy require-corp always;
    add_header cross-origin-resource-policy same-origin always;
    add_header content-security-policy "frame-ancestors 'none'" always;
    add_header x-frame-options DENY always;
  }
}
`;
}

// Resolves once nginx answers (any status), or with null when it ended first.
async function answering(origin, ended) {
  for (let attempt = 0; attempt < 200; attempt += 1) {
    if (ended.value !== undefined) return null;
    try {
      await fetch(`${origin}/`, { signal: AbortSignal.timeout(1000) });
      return origin;
    } catch {
      await new Promise((done) => setTimeout(done, 25));
    }
  }
  return null;
}

async function startOnce(prefix, root, workers) {
  const port = await freePort();
  await writeFile(join(prefix, 'nginx.conf'), configuration(prefix, root, port, workers));
  const child = spawn(NGINX, ['-p', prefix, '-c', join(prefix, 'nginx.conf'), '-g', 'daemon off;'],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  let errors = '';
  child.stderr.on('data', (chunk) => { errors = (errors + chunk).slice(-4000); });
  const ended = { value: undefined };
  // A program that cannot be started ends with an error rather than an exit.
  const exited = new Promise((done) => {
    child.once('exit', (code, signal) => { ended.value = code ?? signal; done(); });
    child.once('error', (error) => { errors += String(error); ended.value = 'error'; done(); });
  });
  const origin = await answering(`http://127.0.0.1:${port}`, ended);
  const stop = async () => {
    if (ended.value === undefined) child.kill('SIGTERM');
    await exited;
  };
  if (!origin) await stop();
  return { origin, stop, errors: () => errors };
}

// Serves `root` until close(); `workers` as nginx's worker_processes.
export async function startNginx(root, { workers = 'auto' } = {}) {
  const prefix = await mkdtemp(join(tmpdir(), 'nalvo-bench-nginx-'));
  let last = '';
  for (let attempt = 0; attempt < 3; attempt += 1) {
    const started = await startOnce(prefix, root, workers);
    if (started.origin) {
      return {
        origin: started.origin,
        async close() {
          await started.stop();
          await rm(prefix, { recursive: true, force: true });
        },
      };
    }
    last = started.errors();
  }
  await rm(prefix, { recursive: true, force: true });
  throw new Error(`nginx did not start:\n${last}`);
}
