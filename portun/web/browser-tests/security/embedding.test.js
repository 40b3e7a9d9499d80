// The pages and their files against pages of other origins that embed them
// instead of reading them: a frame around the catalogue (to dress it up and
// steer the user's clicks) and the logo or a script as an element (whose
// loading alone tells that the app runs, and which build). Both fail, while
// the app's own page shows its logo as before, in a browser that holds the
// launch secret. Runs against the app itself with NALVO_BINARY, else against
// the test server that mirrors its headers.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, test } from 'node:test';
import { appHeaders, appOrigin, newAppContext, session } from '../support/session.js';

// The embedding page: frames, images and scripts of the app, each reported
// as loaded or failed (a frame loads either way; what it holds is looked at
// from outside).
const embeddingPage = `<!doctype html><meta charset="utf-8"><title>elsewhere</title>
<script>
  window.embed = (tag, src) => new Promise((done) => {
    const element = document.createElement(tag);
    element.addEventListener('load', () => done(tag === 'img' && element.naturalWidth === 0 ? 'empty' : 'loaded'), { once: true });
    element.addEventListener('error', () => done('failed'), { once: true });
    element.src = src;
    document.body.append(element);
  });
</script>
<body></body>`;

let app;
let files;
const servers = [];
let embedders = [];

const serveEmbedder = (host) => new Promise((done) => {
  const server = createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(embeddingPage);
  });
  server.listen(0, host, () => {
    servers.push(server);
    done(`http://${host}:${server.address().port}/`);
  });
});

before(async () => {
  app = await appOrigin();
  const page = await (await fetch(`${app}/`, { headers: await appHeaders() })).text();
  files = {
    logo: page.match(/assets\/nalvo-logo-[A-Za-z0-9_-]{8}\.png/)[0],
    script: page.match(/assets\/main-[A-Za-z0-9_-]{8}\.js/)[0],
  };
  embedders = [
    { name: 'another loopback address', url: await serveEmbedder('127.0.0.2') },
    { name: 'another port of 127.0.0.1', url: await serveEmbedder('127.0.0.1') },
  ];
});

after(async () => {
  for (const server of servers) await new Promise((done) => server.close(done));
});

test('pages of other origins can neither frame the pages nor embed their files', async () => {
  const { browser } = await session();
  const context = await newAppContext(browser);
  try {
    for (const embedder of embedders) {
      const page = await context.newPage();
      await page.goto(embedder.url);
      for (const target of ['/', '/player.html']) {
        assert.equal(await page.evaluate((src) => window.embed('iframe', src), `${app}${target}`), 'loaded');
        const shown = page.frames().filter((frame) => frame.url().startsWith(app));
        assert.deepEqual(shown.map((frame) => frame.url()), [], `${embedder.name} framed ${target}`);
      }
      assert.equal(await page.evaluate((src) => window.embed('img', src), `${app}/${files.logo}`), 'failed', embedder.name);
      assert.equal(await page.evaluate((src) => window.embed('script', src), `${app}/${files.script}`), 'failed', embedder.name);
      await page.close();
    }
  } finally {
    await context.close();
  }
});

test('the app\'s own page still shows its logo', async () => {
  const { browser } = await session();
  const context = await newAppContext(browser);
  try {
    const page = await context.newPage();
    await page.goto(`${app}/`);
    const logo = await page.evaluate((src) => new Promise((done) => {
      const image = new Image();
      image.onload = () => done(image.naturalWidth > 0 ? 'loaded' : 'empty');
      image.onerror = () => done('failed');
      image.src = src;
    }), `/${files.logo}`);
    assert.equal(logo, 'loaded');
  } finally {
    await context.close();
  }
});
