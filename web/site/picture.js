// Pixels and figures, shared by the page and its workers: no DOM here, so Node can import it too.
// Pixels are R, G, B bytes, rows from the top, as zub.mjs takes and gives them.

export const side_max = 2048;
export const block_sizes = [2, 3, 4, 5, 6, 7, 8];
export const colour_counts = [2, 4, 8, 16];

// Every setting, x before y, in the order the page codes them for "All settings".
export const all_settings = block_sizes.flatMap((x) => colour_counts.map((y) => ({ x, y })));

const tga_header_size = 18;

// A number printed as C's printf("%.2f") prints it: the nearest two-decimal value to its exact binary
// value, a tie to the even one (toFixed takes the larger, and rounds the product first).
export function printf_2f(value) {
  const negative = value < 0 || Object.is(value, -0);
  // |value| = mantissa / 2^shift exactly; hundredths = floor((200 mantissa + 2^shift) / 2^(shift + 1)).
  const bits = new DataView(new Float64Array([Math.abs(value)]).buffer);
  const high = bits.getUint32(4, true);
  const biased = (high >>> 20) & 0x7ff;
  let mantissa = (BigInt(high & 0xfffff) << 32n) | BigInt(bits.getUint32(0, true)) | (biased === 0 ? 0n : 1n << 52n);
  let shift = 1075n - BigInt(Math.max(biased, 1));
  if (shift < 0n) {
    mantissa <<= -shift;
    shift = 0n;
  }
  const scale = 1n << shift;
  const twice = 200n * mantissa + scale;
  let hundredths = twice / (2n * scale);
  if (twice % (2n * scale) === 0n && hundredths % 2n === 1n) hundredths -= 1n; // a tie: to even
  const digits = String(hundredths).padStart(3, '0');
  return (negative ? '-' : '') + digits.slice(0, -2) + '.' + digits.slice(-2);
}

// The percentage zub reports after a run: the stream against the uncompressed TGA file of the picture
// (its 18-byte header and 3 bytes a pixel), computed in double, kept as a float, printed with "%.2f".
export function percent_compressed_text(stream_size, width, height) {
  const source_size = width * height * 3 + tga_header_size;
  return printf_2f(Math.fround(100 - (stream_size / source_size) * 100));
}

export function bits_per_pixel(stream_size, width, height) {
  return (stream_size * 8) / (width * height);
}

// The coded picture is the bottom-left coded_width x coded_height of the original: PSNR over those
// pixels, all three channels. Infinity for a picture coded without loss, NaN when nothing was coded.
export function psnr(original, width, height, coded, coded_width, coded_height) {
  let squares = 0;
  const first_row = height - coded_height;
  for (let r = 0; r < coded_height; ++r) {
    let o = ((first_row + r) * width) * 3;
    let c = r * coded_width * 3;
    for (const end = c + coded_width * 3; c < end; ++c, ++o) {
      const d = original[o] - coded[c];
      squares += d * d;
    }
  }
  const count = coded_width * coded_height * 3;
  if (count === 0) return NaN;
  if (squares === 0) return Infinity;
  return 10 * Math.log10((255 * 255 * count) / squares);
}

// Pixels from one layout to the other: 3 bytes a pixel (R, G, B), or 4 for a canvas (R, G, B, 255).
function repack(from, from_step, to_step, count) {
  const to = to_step === 4 ? new Uint8ClampedArray(count * 4).fill(255) : new Uint8Array(count * 3);
  for (let p = 0, q = 0, n = 0; n < count; ++n, p += from_step, q += to_step) {
    to[q] = from[p];
    to[q + 1] = from[p + 1];
    to[q + 2] = from[p + 2];
  }
  return to;
}

export const rgb_to_rgba = (rgb, width, height) => repack(rgb, 3, 4, width * height);
export const rgba_to_rgb = (rgba, width, height) => repack(rgba, 4, 3, width * height);

// The bottom-left part of a picture: the rows that zub codes first.
export function crop_bottom_left(rgb, width, height, crop_width, crop_height) {
  const out = new Uint8Array(crop_width * crop_height * 3);
  for (let r = 0; r < crop_height; ++r) {
    const from = (height - crop_height + r) * width * 3;
    out.set(rgb.subarray(from, from + crop_width * 3), r * crop_width * 3);
  }
  return out;
}

// The size of a picture scaled down, its proportions kept, to fit side_max on both sides.
export function scaled_to_fit(width, height) {
  const scale = Math.min(1, side_max / width, side_max / height);
  return {
    width: Math.max(1, Math.min(side_max, Math.round(width * scale))),
    height: Math.max(1, Math.min(side_max, Math.round(height * scale))),
  };
}

// The TGA file unzub writes for a picture: the 18-byte header (type 2, 24 bits, descriptor 0), then
// the rows from the bottom up, each pixel B, G, R.
export function tga_file_bytes(rgb, width, height) {
  const bytes = new Uint8Array(tga_header_size + width * height * 3);
  bytes[2] = 2;
  bytes[12] = width & 0xff;
  bytes[13] = width >> 8;
  bytes[14] = height & 0xff;
  bytes[15] = height >> 8;
  bytes[16] = 24;
  let at = tga_header_size;
  for (let r = height - 1; r >= 0; --r) {
    for (let p = r * width * 3, end = p + width * 3; p < end; p += 3) {
      bytes[at++] = rgb[p + 2];
      bytes[at++] = rgb[p + 1];
      bytes[at++] = rgb[p];
    }
  }
  return bytes;
}

// The points no other point beats: none has fewer bits per pixel and a PSNR as high, or as few bits
// and a higher PSNR. Returns their indices, fewest bits first.
export function pareto_front(points) {
  const order = points.map((_, i) => i).sort((a, b) => points[a].bpp - points[b].bpp || points[b].psnr - points[a].psnr);
  const front = [];
  let best = -Infinity;
  for (const i of order) {
    if (points[i].psnr > best) {
      front.push(i);
      best = points[i].psnr;
    }
  }
  return front;
}

export function block_count(header) {
  return header.block_size === 0 ? 0 : (header.width / header.block_size) * (header.height / header.block_size);
}

export function format_psnr(value) {
  if (Number.isNaN(value)) return 'none (nothing coded)';
  if (value === Infinity) return 'infinite (no loss)';
  return value.toFixed(2) + ' dB';
}

// The kind of a file, by its name as unzub and zub see it: a .ZUB in the last part is a stream (a.zub.old
// too), a name ending in .TGA a TGA file; the rest goes to the browser's decoders.
export function file_kind(name) {
  const lower = name.toLowerCase();
  if (/\.zub([.]|$)/.test(lower.slice(lower.lastIndexOf('/') + 1))) return 'stream';
  if (/\.tga$/.test(lower)) return 'tga';
  return 'browser';
}
