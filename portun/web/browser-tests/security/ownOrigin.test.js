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
import {
  launchChromium, openAppAddress, secretCookie, session, sharedApp, startApp, unconfiguredEnv,
} from '../support/session.js';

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
        // Nothing of the server's may be framed: the browser shows no reply
        // of it there, not even the refusal.
        const frame = page.frames().find((f) => f.url().startsWith(app));
        const shown = frame && await frame.evaluate(() => ({
          text: document.body.innerText.trim(), blocked: document.getElementById('sub-frame-error') !== null,
        }));
        if (shown) assert.ok(shown.blocked || refusal(shown.text), `${attacker.name} frame ${target}: ${shown.text}`);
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
      // A refusal, or in a frame the browser's own page for a blocked frame.
      if (answer !== null) assert.ok(refusal(answer) || answer.includes('sub-frame-error'), answer);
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

test('a program without the secret is refused whatever browser marks it forges, and never counts as the app', needsApp(), async () => {
  const before = await engineRequests();
  const name = cookie.split('=')[0];
  const forged = [
    { 'sec-fetch-site': 'same-origin', origin: app },
    { 'sec-fetch-site': 'same-origin', 'sec-fetch-mode': 'cors', referer: `${app}/player.html` },
    { 'sec-fetch-site': 'none' },
    { cookie: `${name}=${'0'.repeat(64)}`, 'sec-fetch-site': 'same-origin' },
    { cookie: `${cookie.split('=')[0]}=junk; ${cookie.slice(0, -1)}${cookie.endsWith('0') ? '1' : '0'}` },
    { cookie: `${cookie.slice(0, -1)}${cookie.endsWith('0') ? '1' : '0'}` },
  ];
  for (const target of TARGETS.filter((t) => t !== '/health')) {
    for (const headers of forged) {
      const reply = await fetch(`${app}${target}`, { headers, redirect: 'manual' });
      assert.equal(reply.status, 403, `${target} ${JSON.stringify(headers)}`);
      assert.match(await reply.text(), NO_SECRET, target);
    }
  }
  assert.equal(await engineRequests(), before);
  const served = await fetch(`${app}/stream/metrics`, { headers: { cookie } });
  assert.equal(served.status, 200);
});

// The script type under which a browser reads a page's prefetch and
// prerender rules.
const RULES_TYPE = 'sp' + 'eculationrules';

// The attacker's prefetch rules and prefetch links for every target of
// the app, and one for a page of its own (`marker`) that shows when the
// browser has acted on them.
const prefetchingPage = (targets, marker) => `<!doctype html><meta charset="utf-8"><title>elsewhere</title>
<script type="${RULES_TYPE}">${JSON.stringify({
  prefetch: [{ source: 'list', urls: [marker, ...targets], eagerness: 'immediate' }],
  prerender: [{ source: 'list', urls: targets.filter((t) => t.includes('player.html')), eagerness: 'immediate' }],
})}</script>
${targets.map((t) => `<link rel="prefetch" href="${t}">`).join('\n')}
<body>elsewhere</body>`;

// Pages that ask the browser to fetch the app's routes ahead of time, from
// another port of 127.0.0.1, a downloaded file and an https site.
const PREFETCHED = [...TARGETS, '/!cover!/aHR0cHM6Ly9pbWFnZS50bWRiLm9yZy90L3AvdzM0Mi9wb3N0ZXIuanBn',
  '/player.html?title=Frieren&anilist_id=154587&episode=1&episode_count=28&language=sub'];

const serveRecording = (html, tls) => new Promise((done) => {
  const seen = [];
  const answer = (req, res) => {
    seen.push(req.url);
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(req.url === '/' ? html(server.address().port, tls ? 'https' : 'http') : 'marker');
  };
  const server = tls ? createHttpsServer(tls, answer) : createServer(answer);
  server.listen(0, '127.0.0.1', () => {
    servers.push(server);
    done({ url: `${tls ? 'https' : 'http'}://127.0.0.1:${server.address().port}/`, seen });
  });
});

// A certificate for the https attacker, made for this run.
async function selfSigned() {
  const dir = await mkdtemp(join(tmpdir(), 'nalvo-tls-'));
  await promisify(execFile)('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1', '-days', '1',
    '-keyout', join(dir, 'key.pem'), '-out', join(dir, 'cert.pem')]);
  const tls = { key: await readFile(join(dir, 'key.pem')), cert: await readFile(join(dir, 'cert.pem')) };
  await rm(dir, { recursive: true, force: true });
  return tls;
}

// Every file under the data folder's caches (the shared app's by default).
async function cacheFiles(folder = data) {
  const entries = await readdir(join(folder, 'Nalvo', 'cache'), { recursive: true, withFileTypes: true });
  return entries.filter((e) => e.isFile()).map((e) => join(e.parentPath ?? e.path, e.name)).sort();
}

const until = async (check, ms) => {
  for (const end = Date.now() + ms; Date.now() < end; await new Promise((r) => setTimeout(r, 100))) {
    if (check()) return true;
  }
  return check();
};

test('prefetch and prerender asked by pages of other sites make the engine do nothing and write nothing', needsApp(), async () => {
  const targets = PREFETCHED.map((t) => `${app}${t}`);
  const plain = await serveRecording((port, scheme) => prefetchingPage(targets, `${scheme}://127.0.0.1:${port}/marker`));
  const secure = await serveRecording((port, scheme) => prefetchingPage(targets, `${scheme}://127.0.0.1:${port}/marker`), await selfSigned());
  const file = join(folder, 'prefetching.html');
  await writeFile(file, prefetchingPage(targets, `${plain.url}marker`));
  const tlsBrowser = await launchChromium(['--ignore-certificate-errors']);
  const { browser } = await session();
  const before = { requests: await engineRequests(), files: await cacheFiles() };
  try {
    for (const [name, where, url, marker, chosen] of [
      ['another port of 127.0.0.1', plain.seen, plain.url, '/marker', browser],
      // Chromium acts on no prefetch rule of a file's page: nothing to wait for.
      ['a downloaded file', plain.seen, pathToFileURL(file).href, null, browser],
      ['an https site', secure.seen, secure.url, '/marker', tlsBrowser],
    ]) {
      const context = await chosen.newContext();
      await openAppAddress(context, address);
      const page = await context.newPage();
      await page.goto(url);
      // The browser acts on the rules (its prefetch of the attacker's own
      // page arrives); the app's share has had the same time.
      if (marker) assert.ok(await until(() => where.includes(marker), 15000), `${name}: the browser prefetched nothing at all`);
      await new Promise((r) => setTimeout(r, 2000));
      await context.close();
    }
    assert.equal(await engineRequests(), before.requests);
    assert.deepEqual(await cacheFiles(), before.files);
  } finally {
    await tlsBrowser.close();
  }
});

// What an app has done so far, read as a program reads it: the engine's
// requests and upstream attempts, the metadata service's busiest moment.
async function appFigures(origin, secret) {
  const read = async (path) => (await fetch(`${origin}${path}`, { headers: { cookie: secret } })).json();
  const engine = await read('/stream/metrics');
  const metadata = await read('/api/anime/metrics');
  return { requests: engine.requests, upstream: engine.upstream.attempts, metadata: metadata.upstream.peak };
}

const PLAYER = '/player.html?title=Frieren&anilist_id=154587&episode=1&episode_count=28&language=sub';

// A page of another port of 127.0.0.1 (the same site) that has the browser
// prefetch and prerender the player with a title, by a list and by
// document rules, and marks on its own server that the browser acted on
// each kind of rule.
const speculatingPage = (player, own) => `<!doctype html><meta charset="utf-8"><title>elsewhere</title>
<script type="${RULES_TYPE}">${JSON.stringify({
  prefetch: [
    { source: 'list', urls: [`${own}marker-list`, player], eagerness: 'immediate' },
    { source: 'document', where: { selector_matches: 'a.ahead' }, eagerness: 'immediate' },
  ],
  prerender: [
    { source: 'list', urls: [player], eagerness: 'immediate' },
    { source: 'document', where: { selector_matches: 'a.ahead' }, eagerness: 'immediate' },
  ],
})}</script>
<body><a class="ahead" href="${player}">play</a> <a class="ahead" href="${own}marker-document">more</a></body>`;

test('a player prefetched and prerendered by another port of 127.0.0.1, then navigated to, never runs as the app\'s', needsApp(), async () => {
  // An app of its own, with no outside service named: the app's own page
  // below reaches its engine and nothing beyond this machine.
  const own = await startApp(process.env.NALVO_BINARY, unconfiguredEnv());
  const secret = await secretCookie(own.address);
  const player = `${own.origin}${PLAYER}`;
  const attacker = await serveRecording((port, scheme) => speculatingPage(player, `${scheme}://127.0.0.1:${port}/`));
  const { browser } = await session();
  const context = await browser.newContext();
  try {
    await openAppAddress(context, own.address);
    const answers = [];
    context.on('response', (response) => {
      if (response.url().startsWith(own.origin)) answers.push(`${response.status()} ${response.url()}`);
    });
    const before = { figures: await appFigures(own.origin, secret), files: await cacheFiles(own.data) };
    const page = await context.newPage();
    await page.goto(attacker.url);
    for (const marker of ['/marker-list', '/marker-document']) {
      assert.ok(await until(() => attacker.seen.includes(marker), 15000), `the browser acted on no ${marker.slice(8)} rule`);
    }
    await new Promise((r) => setTimeout(r, 2000));
    // The attacker's page moves itself there, as a script may (no click).
    await page.evaluate((to) => { location.href = to; }, player);
    await page.waitForURL(player);
    await page.waitForLoadState();
    await new Promise((r) => setTimeout(r, 3000));
    assert.ok(refusal(await page.evaluate(() => document.body.innerText.trim())), 'the player opened as the app\'s own page');
    assert.deepEqual(await appFigures(own.origin, secret), before.figures);
    assert.deepEqual(await cacheFiles(own.data), before.files);
    assert.deepEqual(answers.filter((a) => !a.startsWith('403 ')), []);

    // Typed (or from a bookmark), the same address opens the player, which
    // reaches the engine and shows its answer.
    await page.goto(player);
    await page.waitForFunction(() => /NALVO_ENDPOINT_/.test(document.querySelector('.video-loading.is-error .loading-status')?.textContent ?? ''),
      undefined, { timeout: 30000 });
    assert.ok((await appFigures(own.origin, secret)).requests > before.figures.requests);
  } finally {
    await context.close();
    await own.close();
  }
});
