// The timing of zub.mjs on one TGA file, the same in Node and in the Chromium page (wasm_bench.html):
// the picture read by readTga, then at each setting one encode and decode to warm up and rounds of
// each timed with performance.now(), copies in and out of the module included, as a caller sees them.
// Each result carries the stream's FNV-1a hash, which native_codec_bench prints for zub_encode's.

export const bench_settings = [[4, 4], [8, 16]];

export function fnv1a(bytes) {
  let hash = 0x811c9dc5;
  for (const byte of bytes) hash = Math.imul(hash ^ byte, 0x01000193) >>> 0;
  return hash.toString(16).padStart(8, '0');
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

export function run_bench(zub, tga, rounds) {
  const picture = zub.readTga(tga);
  const results = [];
  for (const [x, y] of bench_settings) {
    const stream = zub.encode(picture.pixels, picture.width, picture.height, x, y);
    zub.decode(stream);
    const encode_ms = [];
    const decode_ms = [];
    for (let round = 0; round < rounds; ++round) {
      let start = performance.now();
      zub.encode(picture.pixels, picture.width, picture.height, x, y);
      encode_ms.push(performance.now() - start);
      start = performance.now();
      zub.decode(stream);
      decode_ms.push(performance.now() - start);
    }
    results.push({ x, y, width: picture.width, height: picture.height, bytes: stream.length, hash: fnv1a(stream),
                   encode_ms: median(encode_ms), decode_ms: median(decode_ms) });
  }
  return results;
}
