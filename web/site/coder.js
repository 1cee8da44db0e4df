// The page's module worker: opens files, codes and decodes, so the page never waits on the codec.
// Requests are {id, op, ...} and are answered one at a time, in order, by {id, ok, ...} or
// {id, ok: false, message}; "sweep" also sends {id, progress} after every setting.
import {
  all_settings,
  bits_per_pixel,
  block_count,
  crop_bottom_left,
  file_kind,
  percent_compressed_text,
  psnr,
  rgb_to_rgba,
  rgba_to_rgb,
  scaled_to_fit,
  side_max,
  tga_file_bytes,
} from './picture.js';

const zub_loaded = import('./zub.mjs').then((module) => module.load());

let picture = null; // the picture to code: {rgb, width, height}
let shown = null; // what downloads give: {stream, pixels, width, height}

// A picture larger than the stream allows, made to fit: its bottom-left corner, or scaled down.
async function fit_rgb(rgb, width, height, fit) {
  if (width <= side_max && height <= side_max) return { rgb, width, height, fitted: null };
  if (fit === 'crop') {
    const w = Math.min(width, side_max);
    const h = Math.min(height, side_max);
    return { rgb: crop_bottom_left(rgb, width, height, w, h), width: w, height: h, fitted: 'crop' };
  }
  const bitmap = await createImageBitmap(new ImageData(rgb_to_rgba(rgb, width, height), width, height));
  return fit_bitmap(bitmap, fit);
}

// Pixels of a decoded bitmap, transparent parts over white; cropped or scaled when too large.
async function fit_bitmap(bitmap, fit) {
  let source = bitmap;
  let fitted = null;
  let from_row = 0;
  let width = bitmap.width;
  let height = bitmap.height;
  if (width > side_max || height > side_max) {
    if (fit === 'crop') {
      fitted = 'crop';
      from_row = height - Math.min(height, side_max);
      width = Math.min(width, side_max);
      height = Math.min(height, side_max);
    } else {
      fitted = 'scale';
      ({ width, height } = scaled_to_fit(width, height));
      source = await createImageBitmap(bitmap, { resizeWidth: width, resizeHeight: height, resizeQuality: 'high' });
    }
  }
  const canvas = new OffscreenCanvas(width, height);
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.fillStyle = '#fff';
  context.fillRect(0, 0, width, height);
  context.drawImage(source, 0, from_row, width, height, 0, 0, width, height);
  const rgba = context.getImageData(0, 0, width, height).data;
  return { rgb: rgba_to_rgb(rgba, width, height), width, height, fitted };
}

async function open_picture(file, kind, fit) {
  if (kind === 'tga') {
    const zub = await zub_loaded;
    const read = zub.readTga(new Uint8Array(await file.arrayBuffer()));
    return { source_width: read.width, source_height: read.height, ...(await fit_rgb(read.pixels, read.width, read.height, fit)) };
  }
  let bitmap;
  try {
    bitmap = await createImageBitmap(file, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
  } catch {
    throw new Error('the browser cannot read it as a picture');
  }
  return { source_width: bitmap.width, source_height: bitmap.height, ...(await fit_bitmap(bitmap, fit)) };
}

async function open_stream(file) {
  const zub = await zub_loaded;
  const stream = new Uint8Array(await file.arrayBuffer());
  const start = performance.now();
  const decoded = zub.decode(stream);
  const decode_ms = performance.now() - start;
  picture = null;
  shown = { stream, pixels: decoded.pixels, width: decoded.width, height: decoded.height };
  const header = { width: decoded.width, height: decoded.height, block_size: decoded.blockSize, colours: decoded.colours };
  const rgba = rgb_to_rgba(decoded.pixels, decoded.width, decoded.height);
  return {
    value: {
      kind: 'stream',
      header,
      size: stream.length,
      complete: decoded.complete,
      blocks_read: decoded.blocksRead,
      blocks_total: block_count(header),
      trailing_bytes: decoded.trailingBytes,
      percent: percent_compressed_text(stream.length, decoded.width, decoded.height),
      bpp: decoded.width * decoded.height === 0 ? NaN : bits_per_pixel(stream.length, decoded.width, decoded.height),
      decode_ms,
      rgba,
    },
    transfer: [rgba.buffer],
  };
}

// One setting coded and decoded again, with its figures.
async function code(x, y) {
  const zub = await zub_loaded;
  const { rgb, width, height } = picture;
  const start = performance.now();
  const stream = zub.encode(rgb, width, height, x, y);
  const encoded = performance.now();
  const decoded = zub.decode(stream);
  const decode_ms = performance.now() - encoded;
  return {
    stream,
    decoded,
    figures: {
      x,
      y,
      size: stream.length,
      bpp: bits_per_pixel(stream.length, width, height),
      percent: percent_compressed_text(stream.length, width, height),
      psnr: psnr(rgb, width, height, decoded.pixels, decoded.width, decoded.height),
      encode_ms: encoded - start,
      decode_ms,
      coded_width: decoded.width,
      coded_height: decoded.height,
    },
  };
}

const operations = {
  async open({ file, fit }) {
    const kind = file_kind(file.name);
    if (kind === 'stream') return open_stream(file);
    const opened = await open_picture(file, kind, fit);
    picture = { rgb: opened.rgb, width: opened.width, height: opened.height };
    shown = null;
    const rgba = rgb_to_rgba(opened.rgb, opened.width, opened.height);
    const rgb = opened.rgb.slice(); // the page's copy, for the worker that codes every setting
    return {
      value: { kind: 'picture', ...opened, rgb, rgba },
      transfer: [rgba.buffer, rgb.buffer],
    };
  },

  async code({ x, y }) {
    const { stream, decoded, figures } = await code(x, y);
    shown = { stream, pixels: decoded.pixels, width: decoded.width, height: decoded.height };
    const rgba = rgb_to_rgba(decoded.pixels, decoded.width, decoded.height);
    return { value: { figures, rgba }, transfer: [rgba.buffer] };
  },

  async sweep({ id, rgb, width, height }) {
    picture = { rgb, width, height };
    const results = [];
    for (const { x, y } of all_settings) {
      const { figures } = await code(x, y);
      results.push(figures);
      postMessage({ id, progress: { done: results.length, total: all_settings.length, figures } });
    }
    return { value: { results }, transfer: [] };
  },

  async download({ format }) {
    if (shown === null) throw new Error('nothing to download yet');
    const bytes = format === 'zub' ? shown.stream.slice() : tga_file_bytes(shown.pixels, shown.width, shown.height);
    return { value: { bytes }, transfer: [bytes.buffer] };
  },
};

let queue = Promise.resolve();
self.onmessage = (event) => {
  const request = event.data;
  queue = queue.then(async () => {
    try {
      const { value, transfer } = await operations[request.op](request);
      postMessage({ id: request.id, ok: true, ...value }, transfer);
    } catch (error) {
      postMessage({ id: request.id, ok: false, message: error instanceof Error ? error.message : String(error) });
    }
  });
};
