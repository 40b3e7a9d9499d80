// One browser session for every browser test file: the pages and the test
// harness built once by Vite into a temporary folder, served on loopback, and
// one Debian chromium driven by playwright-core. Each test opens its own
// context (fresh storage) and pages. Tests of the real pages ask for the app:
// with NALVO_BINARY set (scripts/test does), that executable runs headless and
// serves its embedded pages; otherwise the pages come from the same build.
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { build } from 'vite';
import { describeUrl } from '../../tests/support/fakes.js';
import { startEngineTestbed } from './engineTestbed.js';
import { serveFolder } from './server.js';

const webRoot = resolve(import.meta.dirname, '../..');
const CHROMIUM = process.env.NALVO_CHROMIUM ?? '/usr/bin/chromium';
// Nothing leaves the machine: no updates, no sync, no QUIC, no first-run work.
// playwright-core itself gives every launch a fresh --user-data-dir. The media
// element's audio track list is on, as in the desktop web view, so that the
// player's native HLS playback can choose among its audio renditions.
const CHROMIUM_FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync', '--enable-blink-features=AudioVideoTracks'];

let started = null;

// Debian's chromium as every browser test (and the whole-stack run) drives it;
// `extraFlags` go after the common ones.
export function launchChromium(extraFlags = []) {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: [...CHROMIUM_FLAGS, ...extraFlags] });
}

async function start() {
  const outDir = await mkdtemp(join(tmpdir(), 'nalvo-web-browser-'));
  await build({
    configFile: join(webRoot, 'vite.config.js'),
    logLevel: 'warn',
    build: {
      outDir,
      rolldownOptions: { input: { harness: join(webRoot, 'browser-tests/support/harness.html') } },
    },
  });
  const server = await serveFolder(outDir);
  const browser = await launchChromium();
  return {
    origin: server.origin,
    folder: outDir,
    browser,
    async close() {
      await browser.close();
      await server.close();
      await rm(outDir, { recursive: true, force: true });
    },
  };
}

export function session() {
  started ??= start();
  return started;
}

let app = null;

// The executable with --headless, its data folder in a temporary place (or
// `data`, one an earlier start used: the same port, a new secret). The
// line it logs once it serves names the one address to open, which hands a
// browser this launch's secret (`address`); `origin` is that address's
// origin. `env` replaces the process's environment (the data folder and
// NO_COLOR are added); the standard output seen so far is kept in `log`.
// stop() ends it and keeps the data folder; close() removes the folder too.
export async function startApp(binary, env = process.env, { data: given } = {}) {
  const data = given ?? await mkdtemp(join(tmpdir(), 'nalvo-web-app-'));
  const child = spawn(binary, ['--headless'], {
    env: { ...env, LOCALAPPDATA: data, NO_COLOR: '1' }, stdio: ['ignore', 'pipe', 'pipe'],
  });
  let seen = '';
  const address = await new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      seen = (seen + chunk).slice(-200000);
      const match = /serving Nalvo at (http:\/\/127\.0\.0\.1:\d+\/\S*)/.exec(seen);
      if (match) resolve(match[1]);
    });
    child.once('exit', (code) => reject(new Error(`${binary} ended (${code}) before serving:\n${seen}`)));
    child.once('error', reject);
  });
  child.stderr.resume();
  const ended = new Promise((resolve) => child.once('exit', resolve));
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill();
    await ended;
  };
  return {
    origin: new URL(address).origin,
    address,
    data,
    get log() {
      return seen;
    },
    stop,
    async close() {
      await stop();
      await rm(data, { recursive: true, force: true });
    },
  };
}

// An environment that names no outside service, the public APIs' own
// addresses switched off too, so that the app reaches nothing outside this
// machine; the default log filter.
export function unconfiguredEnv() {
  const env = Object.fromEntries(Object.entries(process.env)
    .filter(([name]) => !name.startsWith('NALVO_ENDPOINT_') && name !== 'NALVO_LOG'));
  for (const name of ['ANILIST_GRAPHQL', 'KITSU_API', 'JIKAN_API', 'TMDB_IMAGES']) env[`NALVO_ENDPOINT_${name}`] = '';
  return env;
}

// The app every test of the real pages shares (NALVO_BINARY), or none.
export function sharedApp() {
  const binary = process.env.NALVO_BINARY;
  if (!binary) return null;
  app ??= startApp(resolve(binary));
  return app;
}

export async function appOrigin() {
  const shared = sharedApp();
  return shared ? (await shared).origin : (await session()).origin;
}

// Opens the app's printed address in `context` as a user would: the server
// hands the context this launch's secret as a cookie and leads on to the
// catalogue, which is not loaded here (the redirect is not followed).
export async function openAppAddress(context, address) {
  const reply = await context.request.get(address, { maxRedirects: 0 });
  if (reply.status() !== 303) throw new Error(`${address} answered ${reply.status()}: ${await reply.text()}`);
}

// A fresh context of `browser` that holds the shared app's secret, as the
// browser of a user of the app does; a plain one when there is no app.
export async function newAppContext(browser, options = {}) {
  const context = await browser.newContext(options);
  const shared = sharedApp();
  if (shared) await openAppAddress(context, (await shared).address);
  return context;
}

// The headers a program sends to the shared app to be let in: its secret's
// cookie (none without an app).
export async function appHeaders() {
  const shared = sharedApp();
  return shared ? { cookie: await secretCookie((await shared).address) } : {};
}

// The secret's cookie as a program other than a browser keeps it from the
// printed address (as curl -c does): "name=value", for a "cookie" header.
export async function secretCookie(address) {
  const reply = await fetch(address, { redirect: 'manual' });
  const cookie = reply.headers.get('set-cookie');
  if (reply.status !== 303 || !cookie) throw new Error(`${address} answered ${reply.status} without the secret`);
  return cookie.split(';')[0];
}

let engine = null;

// One nalvo_testbed for every test that plays through the real engine.
export function engineTestbed() {
  engine ??= startEngineTestbed();
  return engine;
}

export async function closeSession() {
  if (engine) await engine.then((testbed) => testbed.close(), () => {});
  if (app) await (await app).close();
  if (started) await (await started).close();
}

// A fresh context on a started app (startApp) with nothing faked: the app
// answers every request of its own origin, and any other request is refused.
export async function openUnfakedPage({ origin, address }) {
  const { browser } = await session();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await openAppAddress(context, address);
  await context.route((url) => !url.href.startsWith(origin), (route) => route.abort());
  const page = await context.newPage();
  return { page, close: () => context.close() };
}

const FAKED_ROUTES = /^\/(api|stream|!!|!cover!)\//;
const FAKED_BESIDE_ENGINE = /^\/(api|!!|!cover!)\//;

// A fresh context whose requests to the app's routes are answered by
// `handler({what, method, body})` → {status, body, contentType}; every other outside
// request is refused, so nothing reaches the network. `site` is the origin of
// a server of the built pages whose stream routes reach a real engine
// (engineTestbed.js): those requests go to it unrouted.
export async function openPage({
  handler = () => ({ status: 404, body: '' }), userAgent, clock = false, app: wantsApp = false, site,
} = {}) {
  const { browser, origin: built } = await session();
  const shared = wantsApp ? sharedApp() : null;
  const origin = site ?? (shared ? (await shared).origin : built);
  const faked = site ? FAKED_BESIDE_ENGINE : FAKED_ROUTES;
  const context = await browser.newContext({ userAgent, viewport: { width: 1280, height: 800 } });
  if (shared && !site) await openAppAddress(context, (await shared).address);
  const journal = [];
  await context.route((url) => !url.href.startsWith(origin), (route) => route.abort());
  await context.route((url) => url.href.startsWith(origin) && faked.test(url.pathname), async (route) => {
    const request = route.request();
    const call = { what: describeUrl(request.url()), method: request.method(), body: request.postData() };
    journal.push(call);
    const reply = await handler(call);
    await route.fulfill({
      status: reply.status ?? 200, body: reply.body ?? '', contentType: reply.contentType ?? 'application/json', headers: reply.headers,
    });
  });
  const page = await context.newPage();
  if (clock) await page.clock.install();
  return { page, context, origin, journal, close: () => context.close() };
}
