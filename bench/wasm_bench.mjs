// zub.mjs timed on a 2048 x 2048 TGA file at x=4 y=4 and x=8 y=16, in Node or in headless Chromium:
//
//   node bench/wasm_bench.mjs build/web PICTURE.TGA [--chromium] [--rounds N]
//
// Chromium is driven over its DevTools pipe (no packages needed) on a page served from 127.0.0.1
// only, and asks nothing of the network. Prints one line a setting: the medians in milliseconds and
// the stream's size and hash (native_codec_bench prints the native library's for comparison).
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { run_bench } from './wasm_bench_run.mjs';

const bench_dir = dirname(fileURLToPath(import.meta.url));

function options(argv) {
  const positional = argv.filter((arg, i) => !arg.startsWith('--') && argv[i - 1] !== '--rounds');
  if (positional.length !== 2) {
    console.error('usage: node bench/wasm_bench.mjs WEB_DIR PICTURE.TGA [--chromium] [--rounds N]');
    process.exit(2);
  }
  const at = argv.indexOf('--rounds');
  return { web: resolve(positional[0]), picture: resolve(positional[1]), chromium: argv.includes('--chromium'),
           rounds: at >= 0 ? Number(argv[at + 1]) : 7 };
}

async function in_node({ web, picture, rounds }) {
  const zub = await (await import(pathToFileURL(join(web, 'zub.mjs')).href)).load();
  return run_bench(zub, new Uint8Array(readFileSync(picture)), rounds);
}

// The module, the page and the picture, on 127.0.0.1 at a port of the system's choosing.
function serve({ web, picture }) {
  const types = { '.mjs': 'text/javascript', '.html': 'text/html', '.wasm': 'application/wasm' };
  const files = {
    '/zub.mjs': join(web, 'zub.mjs'),
    '/zub.wasm': join(web, 'zub.wasm'),
    '/bench/wasm_bench.html': join(bench_dir, 'wasm_bench.html'),
    '/bench/wasm_bench_run.mjs': join(bench_dir, 'wasm_bench_run.mjs'),
    '/picture.tga': picture,
  };
  const server = createServer((request, response) => {
    const file = files[new URL(request.url, 'http://127.0.0.1').pathname];
    if (file === undefined) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
    response.end(readFileSync(file));
  });
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done(server)));
}

// DevTools messages over the pipe: JSON, each ended by a NUL byte.
function devtools(browser) {
  let next_id = 1;
  let pending = Buffer.alloc(0);
  const waiting = new Map();
  const events = [];
  browser.stdio[4].on('data', (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    for (let end; (end = pending.indexOf(0)) >= 0; pending = pending.subarray(end + 1)) {
      const message = JSON.parse(pending.subarray(0, end).toString());
      if (message.id !== undefined && waiting.has(message.id)) {
        const { resolve: done, reject } = waiting.get(message.id);
        waiting.delete(message.id);
        if (message.error) reject(new Error(message.error.message));
        else done(message.result);
      } else {
        for (const event of events.filter((e) => e.method === message.method)) event.done(message.params);
      }
    }
  });
  return {
    send(method, params = {}, sessionId) {
      const id = next_id++;
      browser.stdio[3].write(JSON.stringify({ id, method, params, sessionId }) + '\0');
      return new Promise((done, reject) => waiting.set(id, { resolve: done, reject }));
    },
    once(method) {
      return new Promise((done) => events.push({ method, done }));
    },
  };
}

async function in_chromium(settings) {
  const server = await serve(settings);
  const profile = mkdtempSync(join(tmpdir(), 'zub-bench-chromium-'));
  const browser = spawn('chromium', [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', '--no-default-browser-check', `--user-data-dir=${profile}`,
    '--remote-debugging-pipe', 'about:blank',
  ], { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
  const exited = new Promise((done) => browser.once('exit', done));
  const tools = devtools(browser);
  try {
    const { targetId } = await tools.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await tools.send('Target.attachToTarget', { targetId, flatten: true });
    await tools.send('Page.enable', {}, sessionId);
    const loaded = tools.once('Page.loadEventFired');
    const url = `http://127.0.0.1:${server.address().port}/bench/wasm_bench.html?rounds=${settings.rounds}`;
    await tools.send('Page.navigate', { url }, sessionId);
    await loaded;
    const expression = 'new Promise((done) => { const look = () => window.bench_result ? done(window.bench_result) : setTimeout(look, 20); look(); })';
    const { result, exceptionDetails } = await tools.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true }, sessionId);
    if (exceptionDetails) throw new Error(exceptionDetails.exception?.description ?? exceptionDetails.text);
    const { result: agent } = await tools.send('Runtime.evaluate', { expression: 'navigator.userAgent', returnByValue: true }, sessionId);
    console.log(`chromium: ${agent.value}`);
    return result.value;
  } finally {
    // Closed the way it closes itself, so that it has finished with its profile.
    await Promise.race([tools.send('Browser.close'), exited]).catch(() => browser.kill());
    await exited;
    server.close();
    rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

const settings = options(process.argv.slice(2));
const results = settings.chromium ? await in_chromium(settings) : await in_node(settings);
const where = settings.chromium ? 'chromium' : `node ${process.version}`;
for (const r of results) {
  console.log(`${where} x=${r.x} y=${r.y} ${r.width}x${r.height}: encode ${r.encode_ms.toFixed(1)} ms, decode ${r.decode_ms.toFixed(1)} ms, ` +
              `${r.bytes} bytes, hash ${r.hash}`);
}
