// Prints the gzip size of the JavaScript each page loads first (its entry
// script, every module it preloads, and for the player the hls.js worker),
// then what the catalogue loads only when needed (the episode dialogs, TV
// navigation), beside hls.js and Preact alone, from a built web interface folder:
//   node bench/web_bundle_size.js build/web-dist
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';

const dist = process.argv[2];
if (!dist) {
  console.error('usage: node bench/web_bundle_size.js <web build folder>');
  process.exit(2);
}

const gzipped = (file) => gzipSync(readFileSync(join(dist, file)), { level: 9 }).length;
const kib = (bytes) => `${(bytes / 1024).toFixed(1)} KiB`;

// The scripts a page names: its module script and its modulepreload links.
function pageScripts(page) {
  const html = readFileSync(join(dist, page), 'utf8');
  const found = [...html.matchAll(/<(?:script[^>]*\bsrc|link[^>]*rel="modulepreload"[^>]*\bhref)="\.\/([^"]+\.js)"/g)]
    .map((match) => match[1]);
  return [...new Set(found)];
}

const assets = readdirSync(join(dist, 'assets'));
const chunk = (name) => {
  const file = assets.find((f) => f.startsWith(`${name}-`) && f.endsWith('.js'));
  if (!file) throw new Error(`no ${name} chunk in ${dist}`);
  return `assets/${file}`;
};

const worker = chunk('hls.worker');
const pages = [
  ['catalogue page (index.html)', pageScripts('index.html')],
  ['player page (player.html)', [...pageScripts('player.html'), worker]],
];
for (const [label, files] of pages) {
  const total = files.reduce((sum, file) => sum + gzipped(file), 0);
  const parts = files.map((file) => `${file.replace(/^assets\/|-[\w-]{8}\.js$/g, '')} ${kib(gzipped(file))}`);
  console.log(`${label.padEnd(30)} JavaScript gzip ${kib(total).padStart(10)}  (${parts.join(', ')})`);
}
const later = [['episode dialogs', 'dialogs'], ['TV navigation', 'tvNavigation']]
  .map(([label, name]) => `${label} ${kib(gzipped(chunk(name)))}`);
console.log(`${'catalogue, loaded when needed'.padEnd(30)} (${later.join(', ')})`);
for (const [label, file] of [['hls.js alone', chunk('hls')], ['hls.js worker alone', worker], ['Preact alone', chunk('preact')]]) {
  console.log(`${label.padEnd(30)} JavaScript gzip ${kib(gzipped(file)).padStart(10)}`);
}
