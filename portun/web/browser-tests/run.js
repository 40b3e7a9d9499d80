// Runs every browser test file in one process with one browser launch:
// node browser-tests/run.js [file ...]
import { readdir } from 'node:fs/promises';
import { join, relative, resolve } from 'node:path';
import { after } from 'node:test';
import { pathToFileURL } from 'node:url';
import { closeSession } from './support/session.js';

const here = import.meta.dirname;

async function testFiles(dir) {
  const entries = await readdir(dir, { withFileTypes: true });
  const found = [];
  for (const entry of entries) {
    const path = join(dir, entry.name);
    if (entry.isDirectory() && entry.name !== 'support') found.push(...await testFiles(path));
    else if (entry.name.endsWith('.test.js')) found.push(path);
  }
  return found.sort();
}

after(closeSession);
const chosen = process.argv.slice(2).map((file) => resolve(file));
for (const file of chosen.length > 0 ? chosen : await testFiles(here)) {
  process.stdout.write(`# ${relative(here, file)}\n`);
  await import(pathToFileURL(file).href);
}
