// The built web interface with the catalogue's fake replies behind it, for a
// web view that cannot route requests itself (the desktop window test) and
// for the catalogue benchmark:
//   node browser-tests/support/fakeSite.js <built folder> [title count]
// Prints "fake site at http://127.0.0.1:<port>/" and serves until killed.
import { catalogueReplies, manyTitles } from '../catalogue/fixtures.js';
import { serveFolder } from './server.js';

const [folder, count] = process.argv.slice(2);
if (!folder) {
  console.error('usage: node browser-tests/support/fakeSite.js <built folder> [title count]');
  process.exit(2);
}
const titles = Number(count) > 0 ? manyTitles(Number(count)) : {};
const site = await serveFolder(folder, { routes: catalogueReplies(titles) });
console.log(`fake site at ${site.origin}/`);
const stop = async () => {
  await site.close();
  process.exit(0);
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
