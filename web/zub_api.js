// The codec for JavaScript, in a browser (a page or a Web Worker) and in Node 18 or later:
//
//   const zub = await (await import('./zub.mjs')).load();
//   zub.encode(rgb, width, height, blockSize, colours)  -> Uint8Array, the stream zub writes
//   zub.decode(stream)     -> {width, height, blockSize, colours, pixels, complete, blocksRead, trailingBytes}
//   zub.readHeader(stream) -> {width, height, blockSize, colours}
//   zub.readTga(bytes)     -> {width, height, pixels}
//   zub.version            -> "1.10" for instance
//
// Pixels are R, G, B bytes, rows from the top. encode codes the bottom-left W x H pixels (the sizes
// rounded down to multiples of blockSize), as zub does. decode paints what unzub paints: a stream
// that ends early is decoded to the full size, complete false, blocksRead the whole records found;
// trailingBytes counts the bytes after the last record. readTga reads TGA files with the codec's own
// reader: raw and run-length 24-bit, bottom-up and top-down, ID field and colour map passed over, up
// to 8192 x 8192 (larger than the 2048 x 2048 encode takes, so that the caller can crop or scale).
// Bad arguments and damaged headers throw an Error whose message is the codec's status text.
//
// (Appended to the runtime emscripten writes, in the same module.)

const zub_ok = 0;
const zub_bad_argument = 1;
const zub_no_room = 4;

function is_node() {
  return typeof process === 'object' && process.versions != null && process.versions.node != null;
}

// Under Node the runtime cannot fetch a file:// URL, so the .wasm file is read here and handed over.
async function runtime_options() {
  const wasm_url = new URL('zub.wasm', import.meta.url);
  if (is_node()) {
    const { readFile } = await import('node:fs/promises');
    return { wasmBinary: await readFile(wasm_url) };
  }
  return { locateFile: () => wasm_url.href };
}

function byte_view(value) {
  if (value instanceof Uint8Array || value instanceof Uint8ClampedArray) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  return null;
}

function is_int32(value) {
  return Number.isInteger(value) && value >= -0x80000000 && value <= 0x7fffffff;
}

function wrap(runtime) {
  const status_error = (status) => new Error(runtime.UTF8ToString(runtime._zub_status_text(status)));

  // Runs body with count bytes malloc'd in the module (count 0 gives a valid pointer too), and frees
  // them whatever happens.
  function with_memory(count, body) {
    const pointer = runtime._malloc(Math.max(count, 1));
    if (pointer === 0) throw status_error(zub_no_room);
    try {
      return body(pointer);
    } finally {
      runtime._free(pointer);
    }
  }

  // Copies bytes into the module for the length of body.
  function with_bytes(bytes, body) {
    return with_memory(bytes.length, (pointer) => {
      runtime.HEAPU8.set(bytes, pointer);
      return body(pointer);
    });
  }

  // The memory may grow during a call, which replaces HEAPU8: views are taken afresh each time.
  const u32 = (pointer, index) => runtime.HEAPU32[(pointer >>> 2) + index];
  const i32 = (pointer, index) => runtime.HEAP32[(pointer >>> 2) + index];

  // Copies a buffer the module handed back out of it, and frees it.
  function take(pointer, count) {
    const copy = runtime.HEAPU8.slice(pointer, pointer + count);
    runtime._free(pointer);
    return copy;
  }

  function stream_bytes(stream) {
    const bytes = byte_view(stream);
    if (bytes === null) throw status_error(zub_bad_argument);
    return bytes;
  }

  function encode(rgb, width, height, blockSize, colours) {
    const pixels = byte_view(rgb);
    if (pixels === null || ![width, height, blockSize, colours].every(is_int32)) throw status_error(zub_bad_argument);
    // Sizes out of range, or too few pixels, reach the codec with no pixels, and it refuses them.
    const fits = width >= 1 && width <= 2048 && height >= 1 && height <= 2048 && pixels.length >= width * height * 3;
    const picture = fits ? pixels.subarray(0, width * height * 3) : new Uint8Array(0);
    return with_bytes(picture, (picture_pointer) => with_memory(8, (out) => {
      const status = runtime._zub_web_encode(fits ? picture_pointer : 0, width, height, blockSize, colours, out, out + 4);
      if (status !== zub_ok) throw status_error(status);
      return take(u32(out, 0), u32(out, 1));
    }));
  }

  function decode(stream) {
    const bytes = stream_bytes(stream);
    return with_bytes(bytes, (stream_pointer) => with_memory(32, (out) => {
      // out: W, H, x, y; complete, blocks read, trailing bytes; the pixels' pointer.
      const status = runtime._zub_web_decode(stream_pointer, bytes.length, out, out + 16, out + 28);
      if (status !== zub_ok) throw status_error(status);
      const width = i32(out, 0);
      const height = i32(out, 1);
      const pixel_pointer = u32(out, 7);
      return {
        width,
        height,
        blockSize: i32(out, 2),
        colours: i32(out, 3),
        pixels: pixel_pointer === 0 ? new Uint8Array(0) : take(pixel_pointer, width * height * 3),
        complete: u32(out, 4) !== 0,
        blocksRead: u32(out, 5),
        trailingBytes: u32(out, 6),
      };
    }));
  }

  function readHeader(stream) {
    const bytes = stream_bytes(stream);
    // Only the header's bytes are needed.
    const head = bytes.subarray(0, Math.min(bytes.length, 6));
    return with_bytes(head, (stream_pointer) => with_memory(16, (out) => {
      const status = runtime._zub_web_read_header(stream_pointer, head.length, out);
      if (status !== zub_ok) throw status_error(status);
      return { width: i32(out, 0), height: i32(out, 1), blockSize: i32(out, 2), colours: i32(out, 3) };
    }));
  }

  function readTga(file) {
    const bytes = byte_view(file);
    if (bytes === null) throw status_error(zub_bad_argument);
    return with_bytes(bytes, (file_pointer) => with_memory(12, (out) => {
      const status = runtime._zub_web_read_tga(file_pointer, bytes.length, out, out + 8);
      if (status !== zub_ok) throw new Error(runtime.UTF8ToString(runtime._zub_web_tga_status_text(status)));
      const width = i32(out, 0);
      const height = i32(out, 1);
      return { width, height, pixels: take(u32(out, 2), width * height * 3) };
    }));
  }

  return {
    encode,
    decode,
    readHeader,
    readTga,
    version: runtime.UTF8ToString(runtime._zub_version()),
  };
}

export async function load() {
  return wrap(await create_zub_runtime(await runtime_options()));
}
