// The page in Chromium, against the real zub and unzub:
//   node page_test.mjs SITE_DIR ZUB UNZUB MAKE_SAMPLE
// SITE_DIR is the built page (build/web), served from 127.0.0.1.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  bmp_bytes,
  canvas_pixels,
  gif_bytes,
  download_bytes,
  launch_browser,
  make_picture,
  png_bytes,
  programs,
  read_png,
  scratch_dir,
  serve,
  settled,
  tga_bytes,
} from './support.mjs';

const [site_dir, zub_binary, unzub_binary, make_sample] = process.argv.slice(2).map((path) => resolve(path));
if (process.argv.length < 6) throw new Error('usage: node page_test.mjs SITE_DIR ZUB UNZUB MAKE_SAMPLE');
const run = programs(zub_binary, unzub_binary);
const fixtures = scratch_dir();

let browser;
let server;
before(async () => {
  server = await serve(site_dir, fixtures);
  browser = await launch_browser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

// A fresh page of its own; errors in the page fail the test that made it.
async function open_page(query = '', viewport = { width: 1280, height: 800 }) {
  const context = await browser.newContext({ acceptDownloads: true, viewport });
  const page = await context.newPage();
  const page_errors = [];
  page.on('pageerror', (error) => page_errors.push(error.message));
  await page.goto(server.url + 'index.html' + query);
  page.check_errors = () => assert.deepEqual(page_errors, []);
  page.finish = async () => {
    page.check_errors();
    await context.close();
  };
  return page;
}

async function open_file(page, name, bytes) {
  await page.locator('#file').setInputFiles({ name, mimeType: 'application/octet-stream', buffer: Buffer.from(bytes) });
  return settled(page);
}

// The setting as a keyboard user sets it: x with the arrow keys on its slider, y with a radio button.
async function set_setting(page, x, y) {
  const slider = page.getByLabel('x, block size');
  const now = Number(await slider.inputValue());
  await slider.focus();
  for (let i = now; i < x; ++i) await slider.press('ArrowRight');
  for (let i = now; i > x; --i) await slider.press('ArrowLeft');
  const radio = page.getByRole('radio', { name: String(y), exact: true });
  if (!(await radio.isChecked())) await radio.check();
  assert.equal(await settled(page), 'ready');
}

async function text(page, id) {
  return (await page.locator('#' + id).textContent()).trim();
}

async function dataset(page) {
  return page.evaluate(() => ({ ...document.body.dataset }));
}

// PSNR of unzub's picture against the bottom-left of the original it was coded from; Infinity when
// the two are the same (some settings code a small picture without loss).
function psnr_of(original, coded) {
  let squares = 0;
  for (let r = 0; r < coded.height; ++r) {
    for (let c = 0; c < coded.width * 3; ++c) {
      const d = coded.rgb[r * coded.width * 3 + c] - original.rgb[(r + original.height - coded.height) * original.width * 3 + c];
      squares += d * d;
    }
  }
  return squares === 0 ? Infinity : 10 * Math.log10((255 * 255 * coded.width * coded.height * 3) / squares);
}

function assert_same_picture(shown, expected, what) {
  assert.equal(shown.width, expected.width, `${what}: width`);
  assert.equal(shown.height, expected.height, `${what}: height`);
  assert.ok(Buffer.from(shown.rgb).equals(Buffer.from(expected.rgb)), `${what}: pixels differ`);
}

describe('a picture opened through the file chooser', () => {
  // 45 x 31: neither side a multiple of most block sizes, so the coded picture is cut at every x.
  const picture = make_picture(45, 31, 3);
  const tga = tga_bytes(picture);

  test('each setting gives zub\'s stream, its figures, unzub\'s picture and unzub\'s TGA file', async () => {
    const page = await open_page();
    assert.equal(await open_file(page, 'pic.tga', tga), 'ready');
    assert_same_picture(await canvas_pixels(page, 'original'), picture, 'the original');
    for (const [x, y] of [[4, 4], [3, 16], [8, 2], [2, 8], [7, 16], [5, 4]]) {
      await set_setting(page, x, y);
      const expected = run.zub(tga, x, y);
      const stream = await download_bytes(page, 'Download .ZUB stream');
      assert.ok(stream.bytes.equals(expected.stream), `x ${x} y ${y}: the stream differs from zub's`);
      assert.equal(stream.name, `pic-x${x}y${y}.zub`);
      assert.equal(await text(page, 'fig-size'), `${expected.stream.length} bytes`);
      assert.equal(await text(page, 'fig-percent'), expected.percent);
      assert.equal(await text(page, 'fig-bpp'), ((expected.stream.length * 8) / (45 * 31)).toFixed(3));
      const decoded = run.unzub(expected.stream);
      assert_same_picture(await canvas_pixels(page, 'coded'), decoded, `x ${x} y ${y}: the coded canvas`);
      const tga_file = await download_bytes(page, 'Download picture as TGA');
      assert.ok(tga_file.bytes.equals(decoded.file), `x ${x} y ${y}: the TGA file differs from unzub's`);
    }
    page.check_errors();

    // The PNG download holds the coded picture: opened in the page again, it is the original.
    const png = await download_bytes(page, 'Download picture as PNG');
    assert.equal(png.name, 'pic-x5y4.png');
    assert.equal(await open_file(page, png.name, png.bytes), 'ready');
    assert_same_picture(await canvas_pixels(page, 'original'), run.unzub(run.zub(tga, 5, 4).stream), 'the PNG downloaded');
    await page.finish();
  });

  test('the PSNR shown is that of unzub\'s picture against the original', async () => {
    const page = await open_page();
    assert.equal(await open_file(page, 'pic.tga', tga), 'ready');
    await set_setting(page, 3, 2);
    const expected = psnr_of(picture, run.unzub(run.zub(tga, 3, 2).stream));
    assert.equal(await text(page, 'fig-psnr'), `${expected.toFixed(2)} dB`);
    assert.match(await text(page, 'fig-time'), /^\d+\.\d ms \(decoding \d+\.\d ms\)$/);
    await page.finish();
  });

  test('a picture narrower than a block: zub\'s header-only stream, no PSNR, no PNG', async () => {
    const page = await open_page();
    const thin = tga_bytes(make_picture(1, 5, 4));
    assert.equal(await open_file(page, 'thin.tga', thin), 'ready');
    await set_setting(page, 2, 2);
    const expected = run.zub(thin, 2, 2);
    assert.ok((await download_bytes(page, 'Download .ZUB stream')).bytes.equals(expected.stream));
    assert.equal(await text(page, 'fig-coded'), '0 x 4 of 1 x 5, at x 2, y 2');
    assert.equal(await text(page, 'fig-percent'), expected.percent);
    assert.equal(await text(page, 'fig-psnr'), 'none (nothing coded)');
    assert.equal(await page.getByRole('button', { name: 'Download picture as PNG' }).isDisabled(), true);
    assert.ok((await download_bytes(page, 'Download picture as TGA')).bytes.equals(run.unzub(expected.stream).file));
    await page.finish();
  });

  test('every format the page reads gives the stream zub writes for the same pixels', async () => {
    const page = await open_page();
    const formats = [
      ['pic.png', png_bytes(picture)],
      ['pic.bmp', bmp_bytes(picture)],
      ['rle.tga', tga_bytes(picture, { rle: true })],
      ['top.tga', tga_bytes(picture, { top_down: true, id_length: 16 })],
      ['both.TGA', tga_bytes(picture, { rle: true, top_down: true, id_length: 1 })],
    ];
    const expected = run.zub(tga, 6, 8).stream;
    assert.equal(await open_file(page, 'pic.tga', tga), 'ready');
    await set_setting(page, 6, 8);
    for (const [name, bytes] of formats) {
      assert.equal(await open_file(page, name, bytes), 'ready', name);
      assert_same_picture(await canvas_pixels(page, 'original'), picture, name);
      const stream = await download_bytes(page, 'Download .ZUB stream');
      assert.ok(stream.bytes.equals(expected), `${name}: the stream differs from zub's`);
    }
    await page.finish();
  });

  test('lossy and palette formats: the stream is zub\'s for the pixels the browser decoded', async () => {
    const page = await open_page();
    // JPEG and WebP written by the browser itself; a GIF of the picture cut down to 256 colours.
    const encoded = await page.evaluate(async ({ width, height, rgb }) => {
      const canvas = new OffscreenCanvas(width, height);
      const rgba = new Uint8ClampedArray(width * height * 4);
      for (let p = 0; p < width * height; ++p) rgba.set([rgb[p * 3], rgb[p * 3 + 1], rgb[p * 3 + 2], 255], p * 4);
      canvas.getContext('2d').putImageData(new ImageData(rgba, width, height), 0, 0);
      const out = {};
      for (const type of ['image/jpeg', 'image/webp']) {
        const bytes = new Uint8Array(await (await canvas.convertToBlob({ type, quality: 0.8 })).arrayBuffer());
        out[type] = btoa(String.fromCharCode(...bytes));
      }
      return out;
    }, { ...picture, rgb: [...picture.rgb] });
    const few = { ...picture, rgb: picture.rgb.map((v, i) => v & (i % 3 === 2 ? 0xc0 : 0xe0)) };
    const cases = [
      ['pic.jpg', Buffer.from(encoded['image/jpeg'], 'base64'), null],
      ['pic.webp', Buffer.from(encoded['image/webp'], 'base64'), null],
      ['pic.gif', gif_bytes(few), few],
    ];
    for (const [name, bytes, exact] of cases) {
      assert.equal(await open_file(page, name, bytes), 'ready', name);
      const decoded = await canvas_pixels(page, 'original');
      assert.equal(`${decoded.width} x ${decoded.height}`, `${picture.width} x ${picture.height}`, name);
      if (exact) assert_same_picture(decoded, exact, name);
      const stream = await download_bytes(page, 'Download .ZUB stream');
      assert.ok(stream.bytes.equals(run.zub(tga_bytes(decoded), 4, 4).stream), `${name}: the stream differs from zub's`);
    }
    await page.finish();
  });

  test('a file dropped on the page is opened', async () => {
    const page = await open_page();
    const stream = run.zub(tga, 3, 4).stream;
    await page.evaluate((bytes) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(bytes)], 'dropped.zub'));
      document.body.dispatchEvent(new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true }));
      document.querySelector('#views').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, [...stream]);
    assert.equal(await settled(page), 'ready');
    assert.equal(await text(page, 'fig-header'), 'W 45, H 30, x 3, y 4');
    assert_same_picture(await canvas_pixels(page, 'coded'), run.unzub(stream), 'the dropped stream');
    await page.finish();
  });

  test('the split view shows the original left of the slider and the coded picture right of it', async () => {
    const page = await open_page();
    assert.equal(await open_file(page, 'pic.tga', tga), 'ready');
    await set_setting(page, 8, 2);
    await page.getByLabel('Show').selectOption('split');
    await page.getByLabel('Zoom').selectOption('8');
    const original = await canvas_pixels(page, 'original');
    const coded = await canvas_pixels(page, 'coded'); // 40 x 24, the bottom-left of 45 x 31
    for (const at of [30, 70]) {
      await page.getByLabel('Split at').fill(String(at));
      const box = await page.locator('#stack-original').boundingBox();
      const shot = read_png(await page.screenshot({ clip: box }));
      // Each picture pixel is an 8 x 8 square: its middle, left and right of the split, in the coded part.
      let compared = 0;
      for (let r = 7; r < 31; r += 5) {
        for (let c = 0; c < 40; c += 3) {
          const middle = ((r * 8 + 4) * shot.width + c * 8 + 4) * 3;
          const seen = [...shot.rgb.subarray(middle, middle + 3)];
          const from_original = (c * 8 + 4) / (45 * 8) * 100 < at;
          const source = from_original ? original.rgb.subarray((r * 45 + c) * 3) : coded.rgb.subarray(((r - 7) * 40 + c) * 3);
          assert.deepEqual(seen, [...source.subarray(0, 3)], `split at ${at}%: pixel ${c}, ${r} (${from_original ? 'original' : 'coded'})`);
          ++compared;
        }
      }
      assert.ok(compared > 50);
    }
    await page.finish();
  });

  test('a file the page cannot read gives a message and no picture', async () => {
    const page = await open_page();
    const cases = [
      ['photo.png', Buffer.from('not a picture at all')],
      ['short.tga', tga.subarray(0, 100)],
      ['mapped.tga', Buffer.concat([Buffer.from([0, 1, 1, 0, 0, 2, 0, 24, 0, 0, 0, 0, 2, 0, 2, 0, 8, 0]), Buffer.alloc(10)])],
      // zub's own message, which ends a sentence already.
      ['deep.tga', Buffer.concat([Buffer.from([0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 32, 0]), Buffer.alloc(16)])],
    ];
    for (const [name, bytes] of cases) {
      assert.equal(await open_file(page, name, bytes), 'error', name);
      assert.match(await text(page, 'error'), new RegExp(`^Unable to open '${name.replace('.', '\\.')}': .+[^.]\\.$`));
      assert.equal(await page.locator('#result').isVisible(), false, `${name}: a picture is still shown`);
    }
    // The next good file is shown again.
    assert.equal(await open_file(page, 'pic.tga', tga), 'ready');
    assert.equal(await page.locator('#error').isVisible(), false);
    await page.finish();
  });
});

describe('a .ZUB file opened', () => {
  const picture = make_picture(40, 24, 7);
  const stream = run.zub(tga_bytes(picture), 4, 8).stream; // 60 blocks of 2 + 24 bytes at most
  const cut_in_record = Math.floor((stream.length - 6) / 2) + 3;

  const cases = [
    { name: 'whole.zub', bytes: stream, complete: 'true', notice: '' },
    { name: 'cut.ZUB', bytes: stream.subarray(0, cut_in_record), complete: 'false', notice: /^the stream ends after (\d+) of 60 blocks; the rest repeats the last block read$/ },
    { name: 'header.zub', bytes: stream.subarray(0, 6), complete: 'false', notice: 'the stream ends after 0 of 60 blocks; the rest repeats the last block read' },
    { name: 'long.zub.old', bytes: Buffer.concat([stream, Buffer.from('tail')]), complete: 'true', notice: '4 bytes follow the last block and are not part of the picture' },
  ];
  for (const { name, bytes, complete, notice } of cases) {
    test(`${name}: unzub's picture, the header and the notice`, async () => {
      const page = await open_page();
      assert.equal(await open_file(page, name, bytes), 'ready');
      assert.equal((await dataset(page)).complete, complete);
      assert_same_picture(await canvas_pixels(page, 'coded'), run.unzub(bytes), name);
      assert.equal(await text(page, 'fig-header'), 'W 40, H 24, x 4, y 8');
      assert.equal(await text(page, 'fig-size'), `${bytes.length} bytes`);
      const shown = (await page.locator('#notice').isVisible()) ? await text(page, 'notice') : '';
      if (typeof notice === 'string') assert.equal(shown, notice);
      else assert.match(shown, notice);
      // The stream downloads as it was opened; the picture as unzub writes it.
      assert.ok((await download_bytes(page, 'Download .ZUB stream')).bytes.equals(bytes));
      assert.ok((await download_bytes(page, 'Download picture as TGA')).bytes.equals(run.unzub(bytes).file));
      await page.finish();
    });
  }

  test('the blocks counted in a cut stream are those whole in it', async () => {
    const page = await open_page();
    // Records of this stream are 2 pattern bytes and 3 bytes a colour: cut after the first record.
    const two_colours = run.zub(tga_bytes({ width: 4, height: 2, rgb: Uint8Array.from({ length: 24 }, (_, i) => (i < 12 ? 0 : 255)) }), 2, 2).stream;
    assert.equal(two_colours.length, 6 + 2 * (1 + 6));
    for (const [length, read] of [[13, 1], [12, 0], [14, 1]]) {
      assert.equal(await open_file(page, 'small.zub', two_colours.subarray(0, length)), 'ready');
      assert.equal(await text(page, 'notice'), `the stream ends after ${read} of 2 blocks; the rest repeats the last block read`);
      assert_same_picture(await canvas_pixels(page, 'coded'), run.unzub(two_colours.subarray(0, length)), `cut at ${length}`);
    }
    await page.finish();
  });

  const damaged = [
    ['empty.zub', Buffer.alloc(0), 'stream shorter than its header'],
    ['five.zub', stream.subarray(0, 5), 'stream shorter than its header'],
    ['x9.zub', Buffer.concat([stream.subarray(0, 4), Buffer.from([9, 8]), stream.subarray(6)]), 'not the header of a ZUB stream'],
    ['y3.zub', Buffer.concat([stream.subarray(0, 5), Buffer.from([3]), stream.subarray(6)]), 'not the header of a ZUB stream'],
    ['w42.zub', Buffer.concat([Buffer.from([42, 0]), stream.subarray(2)]), 'not the header of a ZUB stream'],
    ['wide.zub', Buffer.concat([Buffer.from([0x04, 0x08]), stream.subarray(2)]), 'not the header of a ZUB stream'],
  ];
  test('a damaged header gives the library\'s message instead of a picture', async () => {
    const page = await open_page();
    for (const [name, bytes, message] of damaged) {
      assert.equal(await open_file(page, name, bytes), 'error', name);
      assert.equal(await text(page, 'error'), `Unable to open '${name}': ${message}.`);
      assert.equal(await page.locator('#result').isVisible(), false, name);
      assert.equal((await dataset(page)).complete, undefined, name);
    }
    await page.finish();
  });
});

describe('the ?open= link', () => {
  const picture = make_picture(33, 20, 11);
  const tga = tga_bytes(picture);
  writeFileSync(join(fixtures, 'link.tga'), tga);
  const cut = run.zub(tga, 2, 4).stream.subarray(0, 40);
  writeFileSync(join(fixtures, 'cut.zub'), cut);

  test('opens the file relative to the page at the setting it names', async () => {
    const page = await open_page('?open=fixtures/link.tga&x=5&y=8');
    assert.equal(await settled(page), 'ready');
    assert.equal(await page.getByLabel('x, block size').inputValue(), '5');
    assert.equal(await page.getByRole('radio', { name: '8', exact: true }).isChecked(), true);
    assert.ok((await download_bytes(page, 'Download .ZUB stream')).bytes.equals(run.zub(tga, 5, 8).stream));
    await page.finish();
  });

  test('opens a stream, and says when the file is not there', async () => {
    const page = await open_page('?open=fixtures/cut.zub');
    assert.equal(await settled(page), 'ready');
    assert.equal((await dataset(page)).complete, 'false');
    assert_same_picture(await canvas_pixels(page, 'coded'), run.unzub(cut), 'cut.zub');
    await page.finish();

    const missing = await open_page('?open=fixtures/none.tga&x=4&y=4');
    assert.equal(await settled(missing), 'error');
    assert.match(await text(missing, 'error'), /^Unable to open 'none\.tga': the server answered 404/);
    await missing.finish();
  });
});

describe('pictures above 2048 on a side', () => {
  test('are offered cropped to the bottom-left 2048 x 2048 or scaled down, and the page says which', async () => {
    const big = make_picture(2100, 40, 5);
    const page = await open_page();
    assert.equal(await open_file(page, 'wide.tga', tga_bytes(big)), 'ready');
    assert.equal(await text(page, 'notice'), 'This picture is 2100 x 40, larger than 2048 on a side: shown and coded is its bottom-left 2048 x 40.');
    const crop = { width: 2048, height: 40, rgb: new Uint8Array(2048 * 40 * 3) };
    for (let r = 0; r < 40; ++r) crop.rgb.set(big.rgb.subarray(r * 2100 * 3, (r * 2100 + 2048) * 3), r * 2048 * 3);
    assert_same_picture(await canvas_pixels(page, 'original'), crop, 'the crop');
    assert.ok((await download_bytes(page, 'Download .ZUB stream')).bytes.equals(run.zub(tga_bytes(crop), 4, 4).stream));

    await page.getByRole('radio', { name: 'scale down to fit' }).check();
    assert.equal(await settled(page), 'ready');
    assert.equal(await text(page, 'notice'), 'This picture is 2100 x 40, larger than 2048 on a side: shown and coded is the picture scaled down to 2048 x 39.');
    const scaled = await canvas_pixels(page, 'original');
    assert.equal(scaled.width, 2048);
    assert.equal(scaled.height, 39);
    assert.match(await text(page, 'fig-coded'), /^2048 x 36 of 2048 x 39/);

    // The bottom rows of a tall picture are what is cropped, from a PNG as from a TGA.
    const tall = make_picture(30, 2050, 9);
    const bottom = { width: 30, height: 2048, rgb: tall.rgb.subarray(2 * 30 * 3) };
    assert.equal(await open_file(page, 'tall.png', png_bytes(tall)), 'ready');
    assert.equal(await page.getByRole('radio', { name: 'scale down to fit' }).isChecked(), true);
    await page.getByRole('radio', { name: 'crop to the bottom-left 2048 x 2048' }).check();
    assert.equal(await settled(page), 'ready');
    assert_same_picture(await canvas_pixels(page, 'original'), bottom, 'the tall PNG cropped');
    assert.equal(await open_file(page, 'tall.tga', tga_bytes(tall)), 'ready');
    assert_same_picture(await canvas_pixels(page, 'original'), bottom, 'the tall TGA cropped');
    await page.finish();
  });
});

describe('a 2048 x 2048 picture', () => {
  test('is coded and shown without a main-thread task over 200 ms', async () => {
    const dir = scratch_dir();
    execFileSync(make_sample, [join(dir, 'big.tga'), '2048', '2048']);
    const page = await open_page();
    await page.evaluate(() => {
      window.long_tasks = [];
      new PerformanceObserver((list) => window.long_tasks.push(...list.getEntries().map((e) => e.duration))).observe({ type: 'longtask' });
    });
    // Given by its path, the file reaches the page as a user's would, without the driver's copy in it.
    await page.locator('#file').setInputFiles(join(dir, 'big.tga'));
    assert.equal(await settled(page), 'ready');
    assert.match(await text(page, 'fig-coded'), /^2048 x 2048 of 2048 x 2048, at x 4, y 4$/);
    await set_setting(page, 8, 16);
    assert.match(await text(page, 'fig-coded'), /at x 8, y 16$/);
    // "All settings" codes in a worker of its own: the first settings done, the page still answers.
    await page.getByRole('button', { name: 'All settings' }).click();
    await page.waitForFunction(() => document.querySelector('#sweep-progress').value >= 2, null, { timeout: 120_000 });
    await set_setting(page, 3, 4);
    // Tasks still running when the picture is shown are reported after it: give them a moment.
    await page.waitForTimeout(500);
    const long_tasks = await page.evaluate(() => window.long_tasks);
    assert.deepEqual(long_tasks.filter((d) => d > 200), [], `main-thread tasks: ${long_tasks.join(', ')} ms`);
    await page.finish();
  });
});

describe('all settings', () => {
  const picture = make_picture(24, 18, 13);
  const tga = tga_bytes(picture);

  test('codes the 28 settings, marks the Pareto front, and a point chosen by keyboard is shown', async () => {
    const page = await open_page();
    assert.equal(await open_file(page, 'pic.tga', tga), 'ready');
    await page.getByRole('button', { name: 'All settings' }).click();
    await page.waitForFunction(() => document.querySelector('#sweep-progress').hidden, null, { timeout: 120_000 });
    assert.equal(await text(page, 'sweep-count'), '28 of 28 settings coded');

    // Each point against zub's stream and unzub's picture; the front found by its definition.
    const expected = [];
    for (let x = 2; x <= 8; ++x) {
      for (const y of [2, 4, 8, 16]) {
        const stream = run.zub(tga, x, y).stream;
        expected.push({ x, y, bpp: (stream.length * 8) / (24 * 18), psnr: psnr_of(picture, run.unzub(stream)) });
      }
    }
    const beaten = (p) => expected.some((q) => q !== p && q.bpp <= p.bpp && q.psnr >= p.psnr && (q.bpp < p.bpp || q.psnr > p.psnr));
    const points = await page.locator('#plot .point').evaluateAll((nodes) =>
      nodes.map((n) => ({ x: Number(n.dataset.x), y: Number(n.dataset.y), front: n.classList.contains('on-front'), label: n.getAttribute('aria-label') })),
    );
    assert.equal(points.length, 28);
    for (const p of expected) {
      const shown = points.find((q) => q.x === p.x && q.y === p.y);
      assert.ok(shown, `x ${p.x} y ${p.y} is not plotted`);
      assert.equal(shown.front, !beaten(p), `x ${p.x} y ${p.y}: on the front or not`);
      const quality = p.psnr === Infinity ? 'no loss' : `${p.psnr.toFixed(2)} dB`;
      assert.ok(shown.label.startsWith(`x ${p.x}, y ${p.y}: ${p.bpp.toFixed(3)} bits per pixel, PSNR ${quality}`), shown.label);
    }
    assert.ok(points.some((p) => p.front) && points.some((p) => !p.front));

    // Tab to the point of x 7, y 2 and press Enter: that setting is shown.
    const target = page.locator('#plot .point[data-x="7"][data-y="2"]');
    for (let i = 0; i < 200 && !(await target.evaluate((n) => n === document.activeElement)); ++i) await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    assert.equal(await settled(page), 'ready');
    assert.equal(await page.getByLabel('x, block size').inputValue(), '7');
    assert.equal(await page.getByRole('radio', { name: '2', exact: true }).isChecked(), true);
    assert.ok((await download_bytes(page, 'Download .ZUB stream')).bytes.equals(run.zub(tga, 7, 2).stream));
    assert.equal(await page.locator('#plot .point.chosen').getAttribute('data-x'), '7');
    // A click does the same, on the point farthest from the others (close ones may overlap).
    const alone = await page.locator('#plot .point circle').evaluateAll((circles) => {
      const at = circles.map((c) => [Number(c.getAttribute('cx')), Number(c.getAttribute('cy')), c.parentElement.dataset]);
      const room = ([x, y]) => Math.min(...at.filter((o) => o[0] !== x || o[1] !== y).map((o) => Math.hypot(o[0] - x, o[1] - y)));
      const best = at.reduce((a, b) => (room(b) > room(a) ? b : a));
      return { x: best[2].x, y: best[2].y };
    });
    await page.locator(`#plot .point[data-x="${alone.x}"][data-y="${alone.y}"] circle`).click();
    assert.equal(await settled(page), 'ready');
    assert.match(await text(page, 'fig-coded'), new RegExp(`at x ${alone.x}, y ${alone.y}$`));
    await page.finish();
  });
});

describe('the layout', () => {
  const tga = tga_bytes(make_picture(300, 200, 2));
  for (const viewport of [{ width: 1280, height: 800 }, { width: 375, height: 667 }]) {
    test(`${viewport.width} x ${viewport.height}: no sideways scrolling, zoomed in or split`, async () => {
      const page = await open_page('', viewport);
      assert.equal(await open_file(page, 'pic.tga', tga), 'ready');
      for (const [view, zoom] of [['beside', 'fit'], ['beside', '8'], ['split', '16'], ['split', 'fit']]) {
        await page.getByLabel('Show').selectOption(view);
        await page.getByLabel('Zoom').selectOption(zoom);
        const { scroll, client } = await page.evaluate(() => ({ scroll: document.documentElement.scrollWidth, client: document.documentElement.clientWidth }));
        assert.ok(scroll <= client, `${view}, zoom ${zoom}: the page is ${scroll} px wide in ${client}`);
      }
      // At 16 x, one picture pixel is 16 screen pixels, drawn without smoothing.
      await page.getByLabel('Zoom').selectOption('16');
      const box = await page.locator('#original').boundingBox();
      assert.equal(Math.round(box.width), 300 * 16);
      assert.equal(await page.locator('#original').evaluate((n) => getComputedStyle(n).imageRendering), 'pixelated');
      await page.finish();
    });
  }

  test('opened from a file rather than a server, the page says what it needs', async () => {
    const context = await browser.newContext();
    const direct = await context.newPage();
    await direct.goto('file://' + join(site_dir, 'index.html'));
    await direct.waitForLoadState('load');
    assert.match(await direct.locator('#unstarted').textContent(), /needs JavaScript modules, which browsers\s+load only from a web server/);
    await context.close();
    const served = await open_page();
    assert.equal(await served.locator('#unstarted').count(), 0);
    await served.finish();
  });

  test('every control is reached with Tab and shows the focus', async () => {
    const page = await open_page();
    assert.equal(await open_file(page, 'pic.tga', tga), 'ready');
    const reached = new Set();
    for (let i = 0; i < 40; ++i) {
      await page.keyboard.press('Tab');
      const focus = await page.evaluate(() => {
        const n = document.activeElement;
        if (n === document.body) return null; // past the last control
        const style = getComputedStyle(n);
        // The file input is drawn as its label's button, which shows the focus for it.
        const drawn = n.id === 'file' ? getComputedStyle(document.querySelector('label[for="file"]')) : style;
        return { id: n.id || n.name || n.textContent.trim(), outline: drawn.outlineStyle !== 'none' && parseFloat(drawn.outlineWidth) > 0 };
      });
      if (focus === null) break;
      reached.add(focus.id);
      assert.ok(focus.outline, `${focus.id} shows no focus`);
    }
    for (const id of ['file', 'x', 'y', 'view', 'zoom', 'download-zub', 'download-png', 'download-tga', 'sweep-start']) {
      assert.ok(reached.has(id), `${id} is not reached with Tab: ${[...reached].join(', ')}`);
    }
    await page.finish();
  });
});
