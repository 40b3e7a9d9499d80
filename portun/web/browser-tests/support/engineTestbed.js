// The real stream engine behind the pages: nalvo_testbed (the engine's own
// router with a scripted provider and a fake HLS origin on loopback, see
// testing/testbed/) started as a child, and a forwarder that hands it the
// "/stream/" and "/health" requests of the page's own origin, so pages and
// stream routes stay one origin as in the app. The path of the built
// testbed comes from NALVO_TESTBED (scripts/test and the window ctest set it).
import { spawn } from 'node:child_process';
import { request as httpRequest } from 'node:http';
import { resolve } from 'node:path';

export const testbedBinary = () => (process.env.NALVO_TESTBED ? resolve(process.env.NALVO_TESTBED) : null);

export const isEngineRoute = (pathname) => pathname.startsWith('/stream/') || pathname === '/health';

const HOP_BY_HOP = new Set(['connection', 'keep-alive', 'transfer-encoding', 'upgrade', 'proxy-connection', 'te', 'trailer']);

// `args`: more options for the testbed (e.g. ['--data', folder] to keep its disk caches).
export async function startEngineTestbed({ binary = testbedBinary(), args = [] } = {}) {
  if (!binary) throw new Error('NALVO_TESTBED names no nalvo_testbed');
  const child = spawn(binary, args, { env: { ...process.env, NO_COLOR: '1' }, stdio: ['ignore', 'pipe', 'pipe'] });
  let errors = '';
  child.stderr.on('data', (chunk) => {
    errors = (errors + chunk).slice(-20000);
  });
  // The first stdout line is the port, printed once the episode is made and the engine listens.
  const port = await new Promise((done, fail) => {
    let seen = '';
    const onData = (chunk) => {
      seen += chunk;
      const line = /^(\d+)\n/.exec(seen);
      if (!line) return;
      child.stdout.off('data', onData);
      done(Number(line[1]));
    };
    child.stdout.on('data', onData);
    child.once('exit', (code) => fail(new Error(`nalvo_testbed ended (${code}) before it printed its port:\n${errors}`)));
    child.once('error', fail);
  });
  child.stdout.resume();
  const ended = new Promise((done) => child.once('exit', done));
  return {
    port,
    origin: `http://127.0.0.1:${port}`,
    get errors() {
      return errors;
    },
    async close() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await ended;
    },
  };
}

// A forwarder for one page origin. Every forwarded address lands in `log` (a
// URL, as the stream testbed's journal) and its status in `statuses`;
// `alter(url)` may change an address before the engine sees it, as a
// player holding an address of a replaced source would send it.
export function createEngineForwarder(testbed, { alter = () => {} } = {}) {
  const log = [];
  const statuses = [];
  return {
    log,
    statuses,
    count: (predicate) => log.filter(predicate).length,
    forward(request, response) {
      const url = new URL(request.url, 'http://127.0.0.1');
      log.push(new URL(url));
      alter(url);
      const upstream = httpRequest({
        host: '127.0.0.1',
        port: testbed.port,
        method: request.method,
        path: `${url.pathname}${url.search}`,
        headers: { ...forwardedHeaders(request.headers), host: `127.0.0.1:${testbed.port}` },
      }, (reply) => {
        statuses.push({ url, status: reply.statusCode });
        response.writeHead(reply.statusCode, forwardedHeaders(reply.headers));
        reply.pipe(response);
      });
      upstream.on('error', (error) => {
        if (response.headersSent) response.destroy(error);
        else response.writeHead(502, { 'content-type': 'text/plain' }).end(`nalvo_testbed unreachable: ${error.message}`);
      });
      // A page that goes away mid-reply stops the engine's reply too.
      response.on('close', () => upstream.destroy());
      request.pipe(upstream);
    },
  };
}

function forwardedHeaders(headers) {
  return Object.fromEntries(Object.entries(headers).filter(([name]) => !HOP_BY_HOP.has(name.toLowerCase())));
}
