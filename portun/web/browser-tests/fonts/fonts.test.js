// Every character the interface writes itself (kaomoji suffixes, symbols,
// punctuation) must have a glyph in the fonts the pages use; otherwise the
// app's window shows boxes. Checked twice: fontconfig (which the desktop web
// view falls back through) must know a font for each code point, and the
// browser must draw each one with the pages' own font stack as something
// other than its missing-glyph box.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { test } from 'node:test';
import { openPage } from '../support/session.js';

const webRoot = resolve(import.meta.dirname, '../..');

function sourceFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return /\.(jsx?|css|html)$/.test(entry.name) ? [path] : [];
  });
}

// The visible characters of the interface's own texts: everything beyond
// ASCII written in its sources (marks, spaces and format characters draw
// nothing of their own).
function interfaceCharacters() {
  const files = [...sourceFiles(join(webRoot, 'src')), join(webRoot, 'index.html'), join(webRoot, 'player.html')];
  const found = new Set();
  for (const file of files) {
    for (const char of readFileSync(file, 'utf8')) {
      if (char.codePointAt(0) > 0x7e && /[\p{L}\p{N}\p{P}\p{S}]/u.test(char)) found.add(char);
    }
  }
  return [...found].sort();
}

const hex = (char) => char.codePointAt(0).toString(16).toUpperCase().padStart(4, '0');

test('the interface writes the kaomoji suffix characters that need extra fonts', () => {
  const chars = interfaceCharacters();
  for (const char of ['ᐠ', '˕', 'マ', '˵', '◝', '⩊', '◜']) assert.ok(chars.includes(char), `U+${hex(char)}`);
});

test('fontconfig has a font for every character the interface writes', () => {
  const missing = interfaceCharacters().filter((char) =>
    execFileSync('fc-list', [`:charset=${hex(char)}`, 'family'], { encoding: 'utf8' }).trim() === '');
  assert.deepEqual(missing.map((char) => `U+${hex(char)} ${char}`), []);
});

test('both pages draw every character the interface writes with a real glyph', async () => {
  const chars = interfaceCharacters();
  const { page, origin, close } = await openPage();
  try {
    for (const name of ['index.html', 'player.html']) {
      await page.goto(`${origin}/${name}`);
      const missing = await page.evaluate(async (list) => {
        await document.fonts.ready;
        const family = getComputedStyle(document.body).fontFamily;
        const canvas = document.createElement('canvas');
        canvas.width = 64;
        canvas.height = 64;
        const ctx = canvas.getContext('2d', { willReadFrequently: true });
        const draw = (char) => {
          ctx.clearRect(0, 0, 64, 64);
          ctx.font = `40px ${family}`;
          ctx.fillText(char, 8, 48);
          return ctx.getImageData(0, 0, 64, 64).data.join(',');
        };
        // Code points no font has: an unassigned one and two private-use ones.
        const boxes = new Set(['\u0378', '\uE000', '\u{10FFFD}'].map(draw));
        const blank = new Uint8ClampedArray(64 * 64 * 4).join(',');
        return list.filter((char) => {
          const drawn = draw(char);
          return drawn === blank || boxes.has(drawn);
        });
      }, chars);
      assert.deepEqual(missing.map((char) => `U+${hex(char)} ${char}`), [], name);
    }
  } finally {
    await close();
  }
});
