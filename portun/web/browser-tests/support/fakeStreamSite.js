// The built web interface with the real stream engine (nalvo_testbed, named
// by NALVO_TESTBED) behind "/stream/" and "/health", one origin, for the
// player page in the desktop window, whose web view cannot route requests:
//   NALVO_TESTBED=<path> node browser-tests/support/fakeStreamSite.js <built folder>
// Prints "fake stream site at http://127.0.0.1:<port>/" and serves until killed.
import { createEngineForwarder, startEngineTestbed, testbedBinary } from './engineTestbed.js';
import { serveFolder } from './server.js';

const [folder] = process.argv.slice(2);
if (!folder || !testbedBinary()) {
  console.error('usage: NALVO_TESTBED=<nalvo_testbed> node browser-tests/support/fakeStreamSite.js <built folder>');
  process.exit(2);
}
const testbed = await startEngineTestbed();
const site = await serveFolder(folder, { engine: createEngineForwarder(testbed) });
console.log(`fake stream site at ${site.origin}/`);
// The web view may hold connections open: the testbed goes, then this process.
const stop = async () => {
  await testbed.close();
  process.exit(0);
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
