// The web interface's folders import one way: each may reach only the folders
// below it, so a reader knows what a module can touch from where it lives,
// and no folder is both above and below another.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { test } from 'node:test';

const SRC = resolve(import.meta.dirname, '../src');

// What each place may import besides itself; the two pages and their seam
// (bothPages.js, at the top of src) may import every folder below them.
const BELOW = {
  shared: [],
  icons: [],
  logo: [],
  tv: ['shared'],
  clients: ['shared'],
  components: ['clients', 'shared', 'icons'],
  seam: ['components', 'clients', 'shared', 'icons', 'tv'],
  catalogue: ['seam', 'components', 'clients', 'shared', 'icons', 'tv', 'logo'],
  player: ['seam', 'components', 'clients', 'shared', 'icons', 'tv', 'logo'],
};

const IMPORT = /(?:\bfrom\s*|\bimport\s*\(\s*|\bimport\s+)'(\.[^']*)'/g;

function sources(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return sources(path);
    return /\.jsx?$/.test(entry.name) ? [path] : [];
  });
}

// The place a file belongs to: its folder under src, or "seam" for the file at the top.
function placeOf(file) {
  const parts = relative(SRC, file).split(sep);
  return parts.length === 1 ? 'seam' : parts[0];
}

test('every import reaches only its own folder or one below it', () => {
  const wrong = [];
  for (const file of sources(SRC)) {
    const from = placeOf(file);
    for (const [, target] of readFileSync(file, 'utf8').matchAll(IMPORT)) {
      const to = placeOf(resolve(dirname(file), target));
      if (to !== from && !BELOW[from]?.includes(to)) wrong.push(`${relative(SRC, file)} imports ${target} (${from} -> ${to})`);
    }
  }
  assert.deepEqual(wrong, []);
});

test('the order has no place above itself', () => {
  const reaches = (from, to, seen = new Set()) => BELOW[from].some((next) => next === to
    || (!seen.has(next) && (seen.add(next), reaches(next, to, seen))));
  for (const place of Object.keys(BELOW)) assert.equal(reaches(place, place), false, place);
});
