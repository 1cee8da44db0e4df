// What the page's browser tests share: generated pictures (the module tests' own, from fixtures.mjs)
// in the files a user would open, the real zub and unzub, a static server on 127.0.0.1 and Chromium
// driven by playwright-core.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, existsSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join, extname, normalize, sep } from 'node:path';
import { deflateSync, inflateSync } from 'node:zlib';
import { chromium } from 'playwright-core';
import { make_picture as generated_pixels, tga_file, unzub_picture } from './fixtures.mjs';

export function scratch_dir() {
  return mkdtempSync(join(tmpdir(), 'zub-page-'));
}

// A generated picture as {width, height, rgb}: R, G, B rows from the top.
export function make_picture(width, height, seed = 1) {
  return { width, height, rgb: generated_pixels(width, height, seed) };
}

// A 24-bit TGA file: uncompressed or run-length (packets across row ends), either row order, with an
// ID field of id_length bytes.
export function tga_bytes({ width, height, rgb }, { rle = false, top_down = false, id_length = 0 } = {}) {
  return Buffer.from(tga_file(rgb, width, height, { run_length: rle, top_down, id: id_length }));
}

const crc_table = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crc_table[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function png_chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

// An 8-bit RGB PNG without colour chunks, so the browser gives its pixels back unchanged.
export function png_bytes({ width, height, rgb }) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  const rows = Buffer.alloc(height * (1 + width * 3));
  for (let r = 0; r < height; ++r) rows.set(rgb.subarray(r * width * 3, (r + 1) * width * 3), r * (1 + width * 3) + 1);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    png_chunk('IHDR', header),
    png_chunk('IDAT', deflateSync(rows)),
    png_chunk('IEND', Buffer.alloc(0)),
  ]);
}

// An 8-bit RGB or RGBA PNG read back (as Chromium writes screenshots): {width, height, rgb}.
export function read_png(bytes) {
  const chunks = [];
  let width = 0;
  let height = 0;
  let channels = 0;
  for (let at = 8; at < bytes.length; ) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const data = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      channels = { 2: 3, 6: 4 }[data[9]];
      if (data[8] !== 8 || !channels || data[12] !== 0) throw new Error('not an 8-bit RGB or RGBA PNG without interlacing');
    }
    if (type === 'IDAT') chunks.push(data);
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(chunks));
  const stride = width * channels;
  const rows = new Uint8Array(height * stride);
  for (let r = 0; r < height; ++r) {
    const filter = raw[r * (stride + 1)];
    const line = raw.subarray(r * (stride + 1) + 1, (r + 1) * (stride + 1));
    for (let i = 0; i < stride; ++i) {
      const left = i >= channels ? rows[r * stride + i - channels] : 0;
      const up = r > 0 ? rows[(r - 1) * stride + i] : 0;
      const corner = r > 0 && i >= channels ? rows[(r - 1) * stride + i - channels] : 0;
      const guess = left + up - corner;
      const paeth = Math.abs(guess - left) <= Math.abs(guess - up) && Math.abs(guess - left) <= Math.abs(guess - corner) ? left : Math.abs(guess - up) <= Math.abs(guess - corner) ? up : corner;
      const predicted = [0, left, up, (left + up) >> 1, paeth][filter];
      rows[r * stride + i] = (line[i] + predicted) & 0xff;
    }
  }
  const rgb = new Uint8Array(width * height * 3);
  for (let p = 0; p < width * height; ++p) rgb.set(rows.subarray(p * channels, p * channels + 3), p * 3);
  return { width, height, rgb };
}

// A GIF of a picture of at most 256 colours, its LZW codes all literals: a clear code before the
// code width would grow keeps every code 9 bits wide.
export function gif_bytes({ width, height, rgb }) {
  const colours = new Map();
  const indices = new Uint8Array(width * height);
  for (let p = 0; p < width * height; ++p) {
    const key = (rgb[p * 3] << 16) | (rgb[p * 3 + 1] << 8) | rgb[p * 3 + 2];
    if (!colours.has(key)) colours.set(key, colours.size);
    indices[p] = colours.get(key);
  }
  if (colours.size > 256) throw new Error('more than 256 colours');
  const table = Buffer.alloc(256 * 3);
  for (const [key, i] of colours) table.set([key >> 16, (key >> 8) & 0xff, key & 0xff], i * 3);
  const codes = [];
  for (let p = 0; p < indices.length; ++p) {
    if (p % 250 === 0) codes.push(256);
    codes.push(indices[p]);
  }
  codes.push(257);
  const packed = [];
  let bits = 0;
  let count = 0;
  for (const code of codes) {
    bits |= code << count;
    count += 9;
    while (count >= 8) {
      packed.push(bits & 0xff);
      bits >>>= 8;
      count -= 8;
    }
  }
  if (count > 0) packed.push(bits & 0xff);
  const blocks = [];
  for (let i = 0; i < packed.length; i += 255) blocks.push(Buffer.from([Math.min(255, packed.length - i)]), Buffer.from(packed.slice(i, i + 255)));
  const screen = Buffer.alloc(7);
  screen.writeUInt16LE(width, 0);
  screen.writeUInt16LE(height, 2);
  screen[4] = 0xf7; // a global table of 256 colours
  const image = Buffer.alloc(10);
  image[0] = 0x2c;
  image.writeUInt16LE(width, 5);
  image.writeUInt16LE(height, 7);
  return Buffer.concat([Buffer.from('GIF89a', 'latin1'), screen, table, image, Buffer.from([8]), ...blocks, Buffer.from([0, 0x3b])]);
}

// A 24-bit bottom-up BMP, rows padded to four bytes.
export function bmp_bytes(picture) {
  const { width, height } = picture;
  const row_bytes = Math.ceil((width * 3) / 4) * 4;
  const bytes = Buffer.alloc(54 + row_bytes * height);
  bytes.write('BM', 0, 'latin1');
  bytes.writeUInt32LE(bytes.length, 2);
  bytes.writeUInt32LE(54, 10);
  bytes.writeUInt32LE(40, 14);
  bytes.writeInt32LE(width, 18);
  bytes.writeInt32LE(height, 22);
  bytes.writeUInt16LE(1, 26);
  bytes.writeUInt16LE(24, 28);
  bytes.writeUInt32LE(row_bytes * height, 34);
  const pixels = tga_bytes(picture).subarray(18); // B, G, R rows from the bottom, as here
  for (let r = 0; r < height; ++r) bytes.set(pixels.subarray(r * width * 3, (r + 1) * width * 3), 54 + r * row_bytes);
  return bytes;
}

// A TGA file as unzub writes it, read back: {width, height, rgb} with rows from the top.
export function read_tga(bytes) {
  const { width, height, pixels } = unzub_picture(bytes);
  return { width, height, rgb: pixels };
}

// The programs, each run in a folder of its own (unzub writes its picture under the stream's name).
export function programs(zub_binary, unzub_binary) {
  return {
    // The stream zub writes for a TGA file, and the percentage its report shows.
    zub(tga, x, y) {
      const dir = scratch_dir();
      writeFileSync(join(dir, 'PIC.TGA'), tga);
      const report = execFileSync(zub_binary, ['PIC.TGA', String(x), String(y)], { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] }).toString();
      const percent = /Percent compressed: (\S+)/.exec(report);
      if (!percent) throw new Error(`zub reported no percentage: ${report}`);
      return { stream: readFileSync(join(dir, 'PIC.ZUB')), percent: percent[1] };
    },
    // The picture unzub writes for a stream: its file and its pixels.
    unzub(stream) {
      const dir = scratch_dir();
      writeFileSync(join(dir, 'S.ZUB'), stream);
      execFileSync(unzub_binary, ['S.ZUB'], { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
      const file = readFileSync(join(dir, 'S.TGA'));
      return { file, ...read_tga(file) };
    },
  };
}

const types = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm', '.png': 'image/png' };

// The site at /, and a folder of test files at /fixtures/; 127.0.0.1 on a free port.
export async function serve(site_dir, fixtures_dir) {
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    const [root, rest] = path.startsWith('/fixtures/') ? [fixtures_dir, path.slice('/fixtures/'.length)] : [site_dir, path.slice(1) || 'index.html'];
    const file = normalize(join(root, rest));
    if (!file.startsWith(normalize(root) + sep) || !existsSync(file) || !statSync(file).isFile()) {
      response.writeHead(404, { 'content-type': 'text/plain' });
      response.end('not found');
      return;
    }
    response.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store' });
    response.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((resolve) => server.close(resolve)) };
}

// The system's Chromium, from CHROMIUM or the PATH; it must ask nothing of the network.
export function find_chromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = join(dir, name);
      if (existsSync(candidate)) return candidate;
    }
  }
  throw new Error('no chromium on the PATH (set CHROMIUM to its path)');
}

export function launch_browser() {
  return chromium.launch({
    executablePath: find_chromium(),
    args: ['--disable-background-networking', '--disable-component-update', '--disable-gpu', '--no-first-run', '--disable-quic', '--disable-sync'],
  });
}

// The page's pixels on a canvas, R, G, B rows from the top.
export async function canvas_pixels(page, id) {
  const { width, height, data } = await page.evaluate((canvas_id) => {
    const canvas = document.getElementById(canvas_id);
    const rgba = canvas.width && canvas.height ? canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data : [];
    let text = '';
    for (let i = 0; i < rgba.length; i += 4) text += String.fromCharCode(rgba[i], rgba[i + 1], rgba[i + 2]);
    return { width: canvas.width, height: canvas.height, data: btoa(text) };
  }, id);
  return { width, height, rgb: new Uint8Array(Buffer.from(data, 'base64')) };
}

// Waits for the page to settle on a picture or an error, and says which.
export async function settled(page) {
  await page.waitForFunction(() => ['ready', 'error'].includes(document.body.dataset.state), null, { timeout: 120_000 });
  return page.evaluate(() => document.body.dataset.state);
}

export async function download_bytes(page, button_name) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: button_name }).click()]);
  return { name: download.suggestedFilename(), bytes: readFileSync(await download.path()) };
}
