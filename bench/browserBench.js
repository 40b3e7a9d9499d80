// What the browser benchmarks share: Debian's chromium as they all launch it,
// a folder for a peer page that nginx may serve, and medians.
import { chmod, mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';

const web = resolve(import.meta.dirname, '../portun/web');
const { chromium } = createRequire(resolve(web, 'package.json'))('playwright-core');

const FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// `extraFlags` after the common ones (the player's page needs autoplay).
export function launchChromium(extraFlags = []) {
  return chromium.launch({
    executablePath: process.env.NALVO_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [...FLAGS, ...extraFlags],
  });
}

// A fresh folder under the temporary folder holding `files` (path → bytes)
// and `index.html`, readable by nginx's unprivileged workers.
export async function peerFolder(name, indexHtml, files = {}) {
  const root = await mkdtemp(join(tmpdir(), `nalvo-bench-${name}-`));
  await chmod(root, 0o755);
  for (const [file, bytes] of Object.entries(files)) {
    await mkdir(dirname(join(root, file)), { recursive: true });
    await writeFile(join(root, file), bytes);
  }
  await writeFile(join(root, 'index.html'), indexHtml);
  return { root, remove: () => rm(root, { recursive: true, force: true }) };
}

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// A peer's median time over ours: above 1, ours is the quicker.
export const timeRatio = (theirs, ours) => (ours > 0 ? (theirs / ours).toFixed(2) : '-');
