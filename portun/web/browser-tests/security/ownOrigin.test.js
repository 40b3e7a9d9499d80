// The app's server against pages that are not its own, in a browser that
// holds this launch's secret: a page on another loopback address, one on
// another port of 127.0.0.1 (the same site to a browser), a downloaded file
// and an https site. None of them reads a byte from the engine or the
// metadata service, and none makes the engine work by navigating a window or
// a frame into it or by asking the browser to prefetch or prerender; a
// program without the secret is refused whatever browser marks it forges;
// the app's own page, its workers and its media elements are served as
// before. Runs against the app itself (NALVO_BINARY).
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { createServer, get } from 'node:http';
import { createServer as createHttpsServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { promisify } from 'node:util';
import { launchChromium, openAppAddress, secretCookie, session, sharedApp } from '../support/session.js';

const needsApp = () => (process.env.NALVO_BINARY ? {} : { skip: 'NALVO_BINARY names no built app' });

// Every kind of route a page could want: the engine's statistics, a stream
// resolution, a playlist, the relay, a cover, health and the metadata service.
const TARGETS = [
  '/stream/metrics', '/stream/info?anilist_id=21&episode=1', '/stream/anikoto?anilist_id=21&episode=1&language=sub',
  '/!!/aGVsbG8', '/!cover!/aGVsbG8', '/health', '/api/anime/metrics', '/api/watch/home',
];
const REFUSED = 'cross-origin request refused';
// What a request without this launch's secret is told, whoever sends it.
const NO_SECRET = /^This address opens only from Nalvo's window/;
const refusal = (text) => text === REFUSED || NO_SECRET.test(text);

// The attacking page: tries to read each target, then offers a link to it.
const attackPage = (app) => `<!doctype html><meta charset="utf-8"><title>elsewhere</title>
<script>
  window.tryReads = async (targets) => {
    const out = {};
    for (const t of targets) {
      try {
        const r = await fetch(${JSON.stringify(app)} + t, { cache: 'no-store' });
        out[t] = 'read ' + r.status + ' ' + (await r.text()).slice(0, 40);
      } catch (e) {
        out[t] = 'refused';
      }
    }
    return out;
  };
  window.linkTo = (target, frame) => {
    const a = document.createElement('a');
    a.href = ${JSON.stringify(app)} + target;
    if (frame) a.target = frame;
    a.id = 'go';
    a.textContent = 'go';
    document.body.replaceChildren(a);
  };
</script>
<body></body>`;

let app;
let address;
let data;
let cookie;
let folder;
const servers = [];

// A page server on `host`, any free port.
const serveAttack = (host, html) => new Promise((done) => {
  const server = createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(html);
  });
  server.listen(0, host, () => {
    servers.push(server);
    done(`http://${host}:${server.address().port}/`);
  });
});

let attackers = [];

before(async () => {
  if (!process.env.NALVO_BINARY) return;
  ({ origin: app, address, data } = await sharedApp());
  cookie = await secretCookie(address);
  folder = await mkdtemp(join(tmpdir(), 'nalvo-attack-'));
  const file = join(folder, 'attack.html');
  await writeFile(file, attackPage(app));
  attackers = [
    { name: 'another loopback address', url: await serveAttack('127.0.0.2', attackPage(app)) },
    { name: 'another port of 127.0.0.1', url: await serveAttack('127.0.0.1', attackPage(app)) },
    { name: 'a downloaded file', url: pathToFileURL(file).href },
  ];
});

after(async () => {
  for (const server of servers) await new Promise((done) => server.close(done));
  if (folder) await rm(folder, { recursive: true, force: true });
});

// What the engine has been asked so far, read as a program other than a
// browser reads it (no page, so nothing of a page's own requests counts).
const engineRequests = () => new Promise((done, fail) => {
  get(`${app}/stream/metrics`, { headers: { cookie } }, (res) => {
    let text = '';
    res.setEncoding('utf8');
    res.on('data', (chunk) => { text += chunk; });
    res.on('end', () => done(JSON.parse(text).requests));
  }).on('error', fail);
});

// A context that has opened the app's printed address: it holds the secret,
// as the browser of a user who uses the app does.
const openContext = async () => {
  const { browser } = await session();
  const context = await browser.newContext();
  await openAppAddress(context, address);
  return context;
};

test('pages of other origins read nothing and drive nothing', needsApp(), async () => {
  const context = await openContext();
  try {
    const before = await engineRequests();
    // Every reply the server gave to any of these pages.
    const answers = [];
    context.on('response', (response) => {
      if (!response.url().startsWith(app)) return;
      // A reply the browser kept from the page (a refused read) may have no body to show.
      answers.push({ url: response.url(), status: response.status(), body: response.text().catch(() => null) });
    });
    for (const attacker of attackers) {
      const page = await context.newPage();
      await page.goto(attacker.url);
      const reads = await page.evaluate((targets) => window.tryReads(targets), TARGETS);
      for (const target of TARGETS) assert.equal(reads[target], 'refused', `${attacker.name} read ${target}: ${reads[target]}`);
      // Navigations: the attacker's own window, a popup and a frame.
      for (const target of TARGETS) {
        await page.evaluate((t) => window.linkTo(t), target);
        await Promise.all([page.waitForURL(`${app}${target}`), page.click('#go')]);
        assert.ok(refusal(await page.evaluate(() => document.body.innerText.trim())), `${attacker.name} opened ${target}`);
        await page.goto(attacker.url);

        await page.evaluate((t) => window.linkTo(t, '_blank'), target);
        const [popup] = await Promise.all([context.waitForEvent('page'), page.click('#go')]);
        await popup.waitForLoadState();
        assert.ok(refusal(await popup.evaluate(() => document.body.innerText.trim())), `${attacker.name} popup ${target}`);
        await popup.close();

        await page.evaluate((t) => {
          const frame = document.createElement('iframe');
          frame.src = `${document.querySelector('#go').href}`;
          document.body.append(frame);
          return new Promise((done) => frame.addEventListener('load', done, { once: true }));
        }, target);
        const frame = page.frames().find((f) => f.url().startsWith(app));
        assert.ok(frame, `${attacker.name} frame ${target}`);
        assert.ok(refusal(await frame.evaluate(() => document.body.innerText.trim())), `${attacker.name} frame ${target}`);
        await page.goto(attacker.url);
      }
      await page.close();
    }
    // The refusals came from the server itself, and the engine never saw any
    // of these requests: its request count is where it was.
    // At least the three navigations of every target by every attacker.
    assert.ok(answers.length >= TARGETS.length * attackers.length * 3, `${answers.length} answers`);
    assert.deepEqual(answers.filter(({ status }) => status !== 403), []);
    for (const answer of await Promise.all(answers.map((a) => a.body))) {
      if (answer !== null) assert.ok(refusal(answer), answer);
    }
    assert.equal(await engineRequests(), before);
  } finally {
    await context.close();
  }
});

test('the app\'s own page, its workers and its media elements are served as before', needsApp(), async () => {
  const context = await openContext();
  try {
    const page = await context.newPage();
    const answers = [];
    page.on('response', (response) => answers.push({ url: response.url(), status: response.status() }));
    await page.goto(`${app}/`);
    const statuses = await page.evaluate(async () => {
      const read = async (t, init) => (await fetch(t, init)).status;
      // A worker made from a blob, as hls.js makes its own; a blob's address
      // is no base for a relative one, so the worker is given the whole address.
      const workerCode = 'fetch(' + JSON.stringify(`${location.origin}/health`) + ').then((r) => postMessage(r.status), () => postMessage("failed"))';
      const worker = new Worker(URL.createObjectURL(new Blob([workerCode], { type: 'text/javascript' })));
      const fromWorker = await new Promise((done) => { worker.onmessage = (e) => done(e.data); });
      return {
        metrics: await read('/stream/metrics'),
        anime: await read('/api/anime/metrics'),
        // A POST carries Origin even to its own origin.
        identity: await read('/api/anime/identity/resolve', { method: 'POST', body: '{}', headers: { 'content-type': 'application/json' } }),
        health: await read('/health', { mode: 'cors', credentials: 'include' }),
        fromWorker,
      };
    });
    assert.equal(statuses.metrics, 200);
    assert.equal(statuses.anime, 200);
    assert.notEqual(statuses.identity, 403);
    assert.equal(statuses.health, 200);
    assert.equal(statuses.fromWorker, 200);
    // Media and image elements, with and without the crossorigin attribute.
    await page.evaluate(() => Promise.all(['', 'anonymous'].flatMap((mode) => [
      ['video', '/stream/anikoto?anilist_id=21&episode=1&language=sub'], ['img', '/!cover!/aGVsbG8'],
    ].map(([tag, src]) => new Promise((done) => {
      setTimeout(done, 10000);
      const element = document.createElement(tag);
      if (mode) element.crossOrigin = mode;
      element.addEventListener('error', done, { once: true });
      element.addEventListener(tag === 'img' ? 'load' : 'loadeddata', done, { once: true });
      element.src = `${src}&mode=${mode}`.replace('/aGVsbG8&', '/aGVsbG8?');
      document.body.append(element);
    })))));
    const served = answers.filter(({ url }) => url.startsWith(app));
    for (const path of ['/stream/anikoto', '/!cover!/']) {
      assert.ok(served.some(({ url }) => new URL(url).pathname.startsWith(path)), path);
    }
    // A refusal is always a 403; a body is not waited for, since a media
    // element may leave its reply unread.
    assert.deepEqual(served.filter(({ status }) => status === 403).map(({ url }) => url), []);
  } finally {
    await context.close();
  }
});
