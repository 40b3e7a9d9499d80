// The built web interface with the stream testbed behind "/stream/", for the
// player page in the desktop window, whose web view cannot route requests:
//   node browser-tests/support/fakeStreamSite.js <built folder>
// Prints "fake stream site at http://127.0.0.1:<port>/" and serves until killed.
import { serveFolder } from './server.js';
import { createStreamTestbed } from './streamTestbed.js';

const [folder] = process.argv.slice(2);
if (!folder) {
  console.error('usage: node browser-tests/support/fakeStreamSite.js <built folder>');
  process.exit(2);
}
// The testbed writes absolute local addresses, so it needs the origin, which
// exists only once the server listens.
let testbed = null;
const site = await serveFolder(folder, { stream: (url) => testbed.serve(url) });
testbed = createStreamTestbed({ origin: site.origin });
console.log(`fake stream site at ${site.origin}/`);
const stop = async () => {
  await site.close();
  process.exit(0);
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
