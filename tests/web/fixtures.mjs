// What the module's tests share: generated pictures, TGA files of every layout zub reads, the
// programs run on them, and the stream's block records walked on their own.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

export const settings = [];
for (let x = 2; x <= 8; ++x) for (const y of [2, 4, 8, 16]) settings.push({ x, y });

// A picture with smooth gradients, noise and flat patches, so that blocks hold from one colour to
// many more than y: R, G, B bytes, rows from the top.
export function make_picture(width, height, seed = 1) {
  const rgb = new Uint8Array(width * height * 3);
  let state = seed >>> 0 || 1;
  const noise = () => {
    state ^= state << 13; state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5; state >>>= 0;
    return state & 31;
  };
  for (let row = 0; row < height; ++row) {
    for (let column = 0; column < width; ++column) {
      const at = (row * width + column) * 3;
      const flat = ((row >> 3) + (column >> 3)) % 5 === 0;
      rgb[at] = flat ? 200 : (column * 255 / Math.max(width - 1, 1) + noise()) & 255;
      rgb[at + 1] = flat ? 40 : (row * 255 / Math.max(height - 1, 1) + noise()) & 255;
      rgb[at + 2] = flat ? 90 : ((row + column) * 3 + noise() * 4) & 255;
    }
  }
  return rgb;
}

// B, G, R rows in the order the file stores them.
function stored_rows(rgb, width, height, top_down) {
  const rows = [];
  for (let stored = 0; stored < height; ++stored) {
    const row = top_down ? stored : height - 1 - stored;
    const bytes = new Uint8Array(width * 3);
    for (let column = 0; column < width; ++column) {
      const from = (row * width + column) * 3;
      bytes[column * 3] = rgb[from + 2];
      bytes[column * 3 + 1] = rgb[from + 1];
      bytes[column * 3 + 2] = rgb[from];
    }
    rows.push(bytes);
  }
  return rows;
}

// Run-length packets over the whole pixel data, crossing row ends: runs where pixels repeat, raw
// packets elsewhere, none longer than 128 pixels.
function run_length_packets(data) {
  const pixels = data.length / 3;
  const same = (a, b) => data[a * 3] === data[b * 3] && data[a * 3 + 1] === data[b * 3 + 1] && data[a * 3 + 2] === data[b * 3 + 2];
  const out = [];
  for (let p = 0; p < pixels;) {
    let run = 1;
    while (p + run < pixels && run < 128 && same(p, p + run)) ++run;
    if (run > 1) {
      out.push(0x80 | (run - 1), ...data.subarray(p * 3, p * 3 + 3));
      p += run;
      continue;
    }
    let raw = 1;
    while (p + raw < pixels && raw < 128 && !(p + raw + 1 < pixels && same(p + raw, p + raw + 1))) ++raw;
    out.push(raw - 1, ...data.subarray(p * 3, (p + raw) * 3));
    p += raw;
  }
  return Uint8Array.from(out);
}

// A TGA file of the picture: layout.run_length (type 10, else 2), layout.top_down, layout.id (ID field
// bytes), layout.colour_map (entries of 24 bits that a true-colour file may carry and zub skips);
// header fields may be overridden (image_type, depth, width, height).
export function tga_file(rgb, width, height, layout = {}) {
  const id = layout.id ?? 0;
  const map_entries = layout.colour_map ?? 0;
  const header = new Uint8Array(18);
  header[0] = id;
  header[1] = map_entries > 0 ? 1 : 0;
  header[2] = layout.image_type ?? (layout.run_length ? 10 : 2);
  header[5] = map_entries & 255;
  header[6] = map_entries >> 8;
  header[7] = map_entries > 0 ? 24 : 0;
  const file_width = layout.width ?? width;
  const file_height = layout.height ?? height;
  header[12] = file_width & 255;
  header[13] = (file_width >> 8) & 255;
  header[14] = file_height & 255;
  header[15] = (file_height >> 8) & 255;
  header[16] = layout.depth ?? 24;
  header[17] = layout.top_down ? 0x20 : 0;
  const data = Buffer.concat(stored_rows(rgb, width, height, layout.top_down));
  const pixels = layout.run_length ? run_length_packets(data) : data;
  const filler = new Uint8Array(id + map_entries * 3).map((_, i) => (i * 89 + 7) & 255);
  return new Uint8Array(Buffer.concat([header, filler, pixels]));
}

// The picture of an uncompressed bottom-up TGA file as unzub writes it: R, G, B rows from the top.
export function unzub_picture(file) {
  const width = file[12] | (file[13] << 8);
  const height = file[14] | (file[15] << 8);
  const rgb = new Uint8Array(width * height * 3);
  for (let row = 0; row < height; ++row) {
    for (let column = 0; column < width; ++column) {
      const from = 18 + ((height - 1 - row) * width + column) * 3;
      const to = (row * width + column) * 3;
      rgb[to] = file[from + 2];
      rgb[to + 1] = file[from + 1];
      rgb[to + 2] = file[from];
    }
  }
  return { width, height, pixels: rgb };
}

// The programs, in a folder of their own for each test, as a user runs them.
export class program_folder {
  constructor() {
    this.path = mkdtempSync(join(tmpdir(), 'zub-web-test-'));
    this.zub_binary = resolve(process.env.ZUB_BINARY);
    this.unzub_binary = resolve(process.env.UNZUB_BINARY);
    this.make_sample_binary = resolve(process.env.MAKE_SAMPLE_BINARY);
  }

  // The photo-like picture make_sample writes, as a TGA file.
  make_sample(width, height) {
    execFileSync(this.make_sample_binary, ['SAMPLE.TGA', String(width), String(height)], { cwd: this.path, stdio: 'ignore' });
    return new Uint8Array(readFileSync(join(this.path, 'SAMPLE.TGA')));
  }

  // zub's stream for a TGA file's bytes.
  zub(tga, x, y) {
    writeFileSync(join(this.path, 'PICTURE.TGA'), tga);
    execFileSync(this.zub_binary, ['PICTURE.TGA', String(x), String(y)], { cwd: this.path, stdio: 'ignore' });
    return new Uint8Array(readFileSync(join(this.path, 'PICTURE.ZUB')));
  }

  // unzub's picture for a stream's bytes.
  unzub(stream) {
    writeFileSync(join(this.path, 'STREAM.ZUB'), stream);
    execFileSync(this.unzub_binary, ['STREAM.ZUB'], { cwd: this.path, stdio: 'ignore' });
    return unzub_picture(new Uint8Array(readFileSync(join(this.path, 'STREAM.TGA'))));
  }

  remove() {
    rmSync(this.path, { recursive: true, force: true });
  }
}

// The end of every whole block record, walked from the stream's own bytes: a record is its pattern
// (x * x indices of b bits) and then 3 bytes for each colour up to the largest index.
export function record_ends(stream) {
  const width = stream[0] | (stream[1] << 8);
  const height = stream[2] | (stream[3] << 8);
  const x = stream[4];
  const bits = { 2: 1, 4: 2, 8: 3, 16: 4 }[stream[5]];
  const pattern_bytes = Math.ceil((x * x * bits) / 8);
  const ends = [];
  let at = 6;
  for (let block = 0; block < (width / x) * (height / x); ++block) {
    if (at + pattern_bytes > stream.length) break;
    let largest = 0;
    for (let pixel = 0; pixel < x * x; ++pixel) {
      let index = 0;
      for (let bit = 0; bit < bits; ++bit) {
        const position = pixel * bits + bit;
        index |= ((stream[at + (position >> 3)] >> (position & 7)) & 1) << bit;
      }
      largest = Math.max(largest, index);
    }
    const end = at + pattern_bytes + 3 * (largest + 1);
    if (end > stream.length) break;
    ends.push(end);
    at = end;
  }
  return { ends, blocks: (width / x) * (height / x) };
}
