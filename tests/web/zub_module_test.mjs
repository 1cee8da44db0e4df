// build/web/zub.mjs in Node against the programs: its streams are zub's byte for byte, its pictures
// unzub's, its refusals the codec's texts, and its TGA reader reads the files zub reads.
// Run as: ZUB_MODULE=build/web/zub.mjs ZUB_BINARY=build/zub UNZUB_BINARY=build/unzub \
//         MAKE_SAMPLE_BINARY=build/make_sample node zub_module_test.mjs
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { make_picture, program_folder, record_ends, settings, tga_file } from './fixtures.mjs';

// The module's memory, seen as it is instantiated, for the test that nothing stays allocated.
let memory = null;
const instantiate = WebAssembly.instantiate;
WebAssembly.instantiate = async (...args) => {
  const result = await instantiate(...args);
  memory = Object.values((result.instance ?? result).exports).find((value) => value instanceof WebAssembly.Memory);
  return result;
};
const zub = await (await import(pathToFileURL(process.env.ZUB_MODULE).href)).load();
WebAssembly.instantiate = instantiate;

const texts = {
  bad_argument: 'bad argument',
  bad_header: 'not the header of a ZUB stream',
  short_stream: 'stream shorter than its header',
};

let folder;
before(() => { folder = new program_folder(); });
after(() => folder.remove());

// Sizes for the settings in turn: odd, smaller than a block, one block, wider than high and back.
const sizes = [[1, 1], [3, 2], [7, 9], [17, 5], [33, 41], [64, 64], [97, 35], [2, 150], [150, 3]];

describe('encode and decode against zub and unzub', () => {
  settings.forEach(({ x, y }, i) => {
    const [width, height] = sizes[i % sizes.length];
    test(`x=${x} y=${y}, ${width} x ${height}`, () => {
      const rgb = make_picture(width, height, i + 1);
      const stream = zub.encode(rgb, width, height, x, y);
      assert.ok(stream instanceof Uint8Array);
      const expected = folder.zub(tga_file(rgb, width, height), x, y);
      assert.deepEqual(stream, expected);

      const decoded = zub.decode(expected);
      const painted = folder.unzub(expected);
      assert.deepEqual(
        { width: decoded.width, height: decoded.height, blockSize: decoded.blockSize, colours: decoded.colours },
        { width: Math.floor(width / x) * x, height: Math.floor(height / x) * x, blockSize: x, colours: y });
      assert.equal(decoded.width, painted.width);
      assert.equal(decoded.height, painted.height);
      assert.deepEqual(decoded.pixels, painted.pixels);
      const { blocks } = record_ends(expected);
      assert.deepEqual([decoded.complete, decoded.blocksRead, decoded.trailingBytes], [true, blocks, 0]);
    });
  });

  // A larger picture with every record kind: the bottom-left coded part only, rows given from the top.
  test('a 300 x 200 picture at x=5 y=16 from pixels with a longer buffer', () => {
    const rgb = make_picture(300, 200, 99);
    const longer = new Uint8Array(rgb.length + 30);
    longer.set(rgb);
    assert.deepEqual(zub.encode(longer, 300, 200, 5, 16), folder.zub(tga_file(rgb, 300, 200), 5, 16));
  });

  // Photo-like blocks, up to 64 colours each, at every setting.
  test('make_sample\'s 203 x 131 picture at every x and y', () => {
    const file = folder.make_sample(203, 131);
    const { width, height, pixels } = zub.readTga(file);
    for (const { x, y } of settings) {
      const expected = folder.zub(file, x, y);
      assert.deepEqual(zub.encode(pixels, width, height, x, y), expected, `x=${x} y=${y}`);
      assert.deepEqual(zub.decode(expected).pixels, folder.unzub(expected).pixels, `x=${x} y=${y}`);
    }
  });
});

describe('cut streams and trailing bytes', () => {
  const rgb = make_picture(45, 38, 7);
  const cases = [{ x: 3, y: 16 }, { x: 8, y: 2 }, { x: 4, y: 8 }];
  for (const { x, y } of cases) {
    test(`x=${x} y=${y}`, () => {
      const whole = folder.zub(tga_file(rgb, 45, 38), x, y);
      const { ends, blocks } = record_ends(whole);
      assert.equal(ends.length, blocks);
      assert.equal(ends[ends.length - 1], whole.length);
      // Header only, inside the first record, on a record's end, inside the middle, one short.
      const cuts = [6, ends[0] - 1, ends[2], ends[Math.floor(blocks / 2)] + 1, whole.length - 1];
      for (const size of cuts) {
        const cut = whole.subarray(0, size);
        const decoded = zub.decode(cut);
        const painted = folder.unzub(cut);
        assert.deepEqual(decoded.pixels, painted.pixels, `cut at ${size}`);
        assert.equal(decoded.complete, false, `cut at ${size}`);
        assert.equal(decoded.blocksRead, ends.filter((end) => end <= size).length, `cut at ${size}`);
        assert.equal(decoded.trailingBytes, 0, `cut at ${size}`);
      }
      const longer = new Uint8Array([...whole, 1, 2, 3, 4, 5]);
      const decoded = zub.decode(longer);
      assert.deepEqual([decoded.complete, decoded.blocksRead, decoded.trailingBytes], [true, blocks, 5]);
      assert.deepEqual(decoded.pixels, folder.unzub(whole).pixels);
    });
  }

  test('a stream of no blocks, and one whose pictures has no rows', () => {
    for (const [width, height] of [[1, 1], [40, 3]]) {
      const stream = zub.encode(make_picture(width, height), width, height, 4, 4);
      const decoded = zub.decode(stream);
      assert.equal(decoded.pixels.length, 0);
      assert.deepEqual([decoded.complete, decoded.blocksRead, decoded.trailingBytes], [true, 0, 0]);
    }
  });
});

describe('damaged headers and bad arguments', () => {
  const header = (width, height, x, y) => new Uint8Array([width & 255, (width >> 8) & 255, height & 255, (height >> 8) & 255, x, y, 0, 0, 0]);
  const damaged = [
    ['no bytes', new Uint8Array(0), texts.short_stream],
    ['five bytes', new Uint8Array([8, 0, 8, 0, 4]), texts.short_stream],
    ['x = 1', header(8, 8, 1, 4), texts.bad_header],
    ['x = 9', header(18, 18, 9, 4), texts.bad_header],
    ['y = 3', header(8, 8, 4, 3), texts.bad_header],
    ['y = 32', header(8, 8, 4, 32), texts.bad_header],
    ['W not a multiple of x', header(10, 8, 4, 4), texts.bad_header],
    ['H not a multiple of x', header(8, 10, 4, 4), texts.bad_header],
    ['W over 2048', header(2052, 8, 4, 4), texts.bad_header],
    ['H negative', header(8, -8, 4, 4), texts.bad_header],
  ];
  for (const [name, stream, text] of damaged) {
    test(name, () => {
      assert.throws(() => zub.decode(stream), { name: 'Error', message: text });
      assert.throws(() => zub.readHeader(stream), { name: 'Error', message: text });
    });
  }

  test('readHeader of a whole stream and of its header alone', () => {
    const stream = zub.encode(make_picture(30, 20), 30, 20, 6, 8);
    const expected = { width: 30, height: 18, blockSize: 6, colours: 8 };
    assert.deepEqual(zub.readHeader(stream), expected);
    assert.deepEqual(zub.readHeader(stream.subarray(0, 6)), expected);
  });

  const rgb = make_picture(16, 16);
  const refused = [
    ['x = 1', [rgb, 16, 16, 1, 4]],
    ['x = 9', [rgb, 16, 16, 9, 4]],
    ['y = 3', [rgb, 16, 16, 4, 3]],
    ['y = 0', [rgb, 16, 16, 4, 0]],
    ['width 0', [rgb, 0, 16, 4, 4]],
    ['height 2049', [new Uint8Array(2049 * 3), 1, 2049, 4, 4]],
    ['width negative', [rgb, -16, 16, 4, 4]],
    ['width past 32 bits', [rgb, 2 ** 32 + 16, 16, 4, 4]],
    ['width not whole', [rgb, 15.5, 16, 4, 4]],
    ['too few pixels', [rgb.subarray(0, rgb.length - 1), 16, 16, 4, 4]],
    ['pixels not bytes', [Array.from(rgb), 16, 16, 4, 4]],
    ['a size as text', [rgb, '16', 16, 4, 4]],
  ];
  for (const [name, args] of refused) {
    test(`encode refuses ${name}`, () => {
      assert.throws(() => zub.encode(...args), { name: 'Error', message: texts.bad_argument });
    });
  }

  test('decode refuses what is not bytes', () => {
    assert.throws(() => zub.decode('ZUB stream'), { name: 'Error', message: texts.bad_argument });
  });
});

describe('readTga reads what zub reads', () => {
  const width = 41;
  const height = 23;
  const rgb = make_picture(width, height, 5);
  const layouts = [
    ['raw, bottom-up', {}],
    ['raw, top-down', { top_down: true }],
    ['run-length, bottom-up', { run_length: true }],
    ['run-length, top-down', { run_length: true, top_down: true }],
    ['raw with an ID field and a colour map', { id: 17, colour_map: 5 }],
    ['run-length, top-down, with an ID field', { run_length: true, top_down: true, id: 255 }],
  ];
  for (const [name, layout] of layouts) {
    test(name, () => {
      const file = tga_file(rgb, width, height, layout);
      const read = zub.readTga(file);
      assert.deepEqual(read, { width, height, pixels: rgb });
      assert.deepEqual(zub.encode(read.pixels, read.width, read.height, 4, 8), folder.zub(file, 4, 8));
    });
  }

  test('run-length packets of a flat picture run across row ends', () => {
    const flat = new Uint8Array(50 * 20 * 3).fill(77);
    for (let i = 600; i < 900; ++i) flat[i] = i & 255;
    const file = tga_file(flat, 50, 20, { run_length: true });
    assert.ok(file.length < flat.length / 4, 'the file is mostly runs');
    assert.deepEqual(zub.readTga(file).pixels, flat);
  });

  test('a picture larger than zub codes is read whole', () => {
    const wide = make_picture(3000, 4, 3);
    assert.deepEqual(zub.readTga(tga_file(wide, 3000, 4, { run_length: true })), { width: 3000, height: 4, pixels: wide });
  });

  const raw = tga_file(rgb, width, height);
  const run_length = tga_file(rgb, width, height, { run_length: true });
  const bad = [
    ['a short header', raw.subarray(0, 17), 'the file is shorter than a TGA header'],
    ['a colour-mapped file', tga_file(rgb, width, height, { image_type: 1 }), 'not an uncompressed or run-length true-colour TGA file'],
    ['a run-length grey file', tga_file(rgb, width, height, { image_type: 11 }), 'not an uncompressed or run-length true-colour TGA file'],
    ['16-bit pixels', tga_file(rgb, width, height, { depth: 16 }), 'This version of ZUB only works on 24-bit TARGA files.'],
    ['width 0', tga_file(rgb, width, height, { width: 0 }), 'the picture has no pixels or is larger than 8192 x 8192'],
    ['height negative', tga_file(rgb, width, height, { height: 0xfff0 }), 'the picture has no pixels or is larger than 8192 x 8192'],
    ['width 8193', tga_file(rgb, width, height, { width: 8193 }), 'the picture has no pixels or is larger than 8192 x 8192'],
    ['raw data one byte short', raw.subarray(0, raw.length - 1), 'the pixel data ends before the picture does'],
    ['run-length data one byte short', run_length.subarray(0, run_length.length - 1), 'the pixel data ends before the picture does'],
    ['a run-length packet past the last pixel', tga_file(rgb, width, height - 1, { run_length: true, height }), 'the pixel data ends before the picture does'],
  ];
  for (const [name, file, text] of bad) {
    test(`refuses ${name}`, () => {
      assert.throws(() => zub.readTga(file), { name: 'Error', message: text });
    });
  }
  test('refuses what is not bytes', () => {
    assert.throws(() => zub.readTga(null), { name: 'Error', message: texts.bad_argument });
  });
});

test('every buffer is freed: the memory stays as it is over repeated calls on a 2048 x 2048 picture', () => {
  const rgb = make_picture(2048, 2048, 11);
  const file = tga_file(rgb, 2048, 2048);
  const stream = zub.encode(rgb, 2048, 2048, 8, 2);
  zub.decode(stream);
  zub.readTga(file);
  const settled = memory.buffer.byteLength;
  for (let round = 0; round < 6; ++round) {
    zub.encode(rgb, 2048, 2048, 8, 2);
    zub.decode(stream);
    zub.readTga(file);
    assert.throws(() => zub.decode(stream.subarray(0, 3)));
  }
  assert.equal(memory.buffer.byteLength, settled);
});

test('version', () => {
  assert.match(zub.version, /^\d+\.\d+$/);
});
