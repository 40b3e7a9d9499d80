// A tiny static server for the built pages, on loopback, answering with the
// same isolation headers as the app's own server. The browser tests route what
// they fake (metadata, proxy and cover routes) in the browser before it gets
// here; a web view that cannot route (the desktop window) hands `routes`
// instead: handler({what, method, body}) → {status, body, contentType}.
// `engine` (see engineTestbed.js) takes the stream engine's own routes to a
// real engine. Anything else the folder does not have is a 404.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { describeUrl } from '../../tests/support/fakes.js';
import { isEngineRoute } from './engineTestbed.js';

const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png',
};
// What the app's server puts on every reply: isolation, and the refusal to
// be framed.
const ISOLATION = {
  'cross-origin-opener-policy': 'same-origin',
  'cross-origin-embedder-policy': 'require-corp',
  'cross-origin-resource-policy': 'same-origin',
  'content-security-policy': "frame-ancestors 'none'",
  'x-frame-options': 'DENY',
};

const APP_ROUTE = /^\/(api|stream|!!|!cover!)\//;

async function readBody(request) {
  const chunks = [];
  for await (const chunk of request) chunks.push(chunk);
  return chunks.length > 0 ? Buffer.concat(chunks).toString('utf8') : undefined;
}

async function answerRoute(routes, request, response) {
  const url = `http://127.0.0.1${request.url}`;
  const reply = await routes({ what: describeUrl(url), method: request.method, body: await readBody(request) });
  response.writeHead(reply.status ?? 200, {
    'content-type': reply.contentType ?? 'application/json', 'cache-control': 'no-store', ...ISOLATION,
  });
  response.end(reply.body ?? '');
}

export async function serveFolder(root, { routes, engine } = {}) {
  const server = createServer(async (request, response) => {
    if (engine && isEngineRoute(new URL(request.url, 'http://x').pathname)) {
      engine.forward(request, response);
      return;
    }
    if (routes && APP_ROUTE.test(new URL(request.url, 'http://x').pathname)) {
      await answerRoute(routes, request, response);
      return;
    }
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    const file = join(root, path === '/' ? 'index.html' : path);
    try {
      const body = await readFile(file);
      response.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store', ...ISOLATION });
      response.end(body);
    } catch {
      response.writeHead(404, { 'content-type': 'text/plain', ...ISOLATION });
      response.end('not found');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}
