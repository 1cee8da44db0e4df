// The page: opens files, asks the worker to code them, shows the pictures, the figures and the plot.
// document.body.dataset.state tells what is shown: "empty", "loading", "coding", "ready" or "error";
// for a stream, dataset.complete tells whether every block was in it.
import { all_settings, block_sizes, colour_counts, format_psnr, side_max } from './picture.js';
import { draw_plot } from './plot.js';

const $ = (id) => document.getElementById(id);

// A module worker answering requests by id, in order.
class coder {
  constructor() {
    this.worker = new Worker(new URL('./coder.js', import.meta.url), { type: 'module' });
    this.next_id = 1;
    this.waiting = new Map();
    this.worker.onmessage = (event) => {
      const reply = event.data;
      const request = this.waiting.get(reply.id);
      if (!request) return;
      if (reply.progress) return request.progress?.(reply.progress);
      this.waiting.delete(reply.id);
      if (reply.ok) request.resolve(reply);
      else request.reject(new Error(reply.message));
    };
    this.worker.onerror = (event) => {
      event.preventDefault();
      this.fail(new Error(event.message || 'the coder could not start'));
    };
  }

  request(op, fields, progress) {
    const id = this.next_id++;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject, progress });
      this.worker.postMessage({ id, op, ...fields });
    });
  }

  fail(error) {
    for (const request of this.waiting.values()) request.reject(error);
    this.waiting.clear();
  }

  stop() {
    this.worker.terminate();
    this.fail(new Error('stopped'));
  }
}

const page = {
  coder: new coder(),
  sweeper: null, // the second worker, while "All settings" runs
  generation: 0, // a new file makes every answer about the one before stale
  file: null,
  picture: null, // {rgb, width, height}: the picture being coded
  frame: null, // {width, height} of the picture shown, on which both canvases are laid
  stream: false, // a .ZUB file is shown
  coded: null, // {width, height} of the coded canvas
  coding: false,
  pending: false,
  results: [],
  stem: 'picture',
};

function set_state(state) {
  document.body.dataset.state = state;
  const ready = state === 'ready';
  $('download-zub').disabled = !ready;
  $('download-tga').disabled = !ready;
  $('download-png').disabled = !ready || page.coded === null || page.coded.width === 0 || page.coded.height === 0;
}

function say(text) {
  $('status').textContent = text;
}

function show_notice(text) {
  $('notice').textContent = text;
  $('notice').hidden = text === '';
}

// A message as the end of a sentence: some of the codec's end with a full stop already.
function sentence_end(message) {
  return /[.!?]$/.test(message) ? message : message + '.';
}

function show_error(text) {
  $('error').textContent = text;
  $('error').hidden = false;
  $('result').hidden = true;
  $('sweep').hidden = true;
  show_notice('');
  say('');
  delete document.body.dataset.complete;
  set_state('error');
}

function chosen_setting() {
  return { x: Number($('x').value), y: Number(document.querySelector('input[name="y"]:checked').value) };
}

function choose_setting(x, y) {
  $('x').value = String(x);
  $('x-value').textContent = String(x);
  document.querySelector(`input[name="y"][value="${y}"]`).checked = true;
}

function paint(canvas, rgba, width, height) {
  canvas.width = width;
  canvas.height = height;
  if (width > 0 && height > 0) canvas.getContext('2d').putImageData(new ImageData(rgba, width, height), 0, 0);
}

// Both canvases on the frame of the picture shown, the coded one at its bottom-left corner, at the
// zoom chosen; side by side, or the coded one over the original right of the split.
function lay_out() {
  if (page.frame === null) return;
  const { width, height } = page.frame;
  const zoom = $('zoom').value;
  const split = $('view').value === 'split' && !page.stream;
  const stack_width = zoom === 'fit' ? `min(100%, calc(70vh * ${width / Math.max(height, 1)}))` : `${width * Number(zoom)}px`;
  for (const stack of [$('stack-original'), $('stack-coded')]) {
    stack.style.width = stack_width;
    stack.style.aspectRatio = `${Math.max(width, 1)} / ${Math.max(height, 1)}`;
  }
  const coded = $('coded');
  if (page.coded !== null) {
    coded.style.width = `${(page.coded.width / Math.max(width, 1)) * 100}%`;
    coded.style.height = `${(page.coded.height / Math.max(height, 1)) * 100}%`;
  }
  $('pane-original').hidden = page.stream;
  $('split-label').hidden = !split;
  $('divider').hidden = !split;
  $('view').disabled = page.stream;
  $('views').className = 'views ' + (split ? 'split' : 'beside');
  if (split) {
    $('stack-original').append(coded);
    const at = Number($('split').value);
    $('divider').style.left = `${at}%`;
    const share = page.coded && page.coded.width > 0 ? width / page.coded.width : 1;
    coded.style.clipPath = `inset(0 0 0 ${at * share}%)`;
    $('pane-coded').hidden = true;
    $('caption-original').textContent = 'Original (left) and coded (right)';
  } else {
    $('stack-coded').append(coded);
    coded.style.clipPath = '';
    $('pane-coded').hidden = false;
    $('caption-original').textContent = 'Original';
  }
}

function show_figures(rows) {
  for (const [id, text] of Object.entries(rows)) {
    const row = $(id).parentElement;
    row.hidden = text === null;
    $(id).textContent = text ?? '';
  }
}

function file_stem(name) {
  const dot = name.lastIndexOf('.');
  return (dot > 0 ? name.slice(0, dot) : name) || 'picture';
}

function stop_sweep() {
  if (page.sweeper !== null) page.sweeper.stop();
  page.sweeper = null;
  $('sweep-progress').hidden = true;
  $('sweep-start').disabled = false;
}

async function open_file(file) {
  const generation = ++page.generation;
  stop_sweep();
  page.file = file;
  page.pending = false;
  page.results = [];
  $('plot').replaceChildren();
  $('sweep-count').textContent = '';
  $('error').hidden = true;
  $('file-name').textContent = file.name;
  show_notice('');
  say(`Opening ${file.name}…`);
  set_state('loading');
  try {
    const reply = await page.coder.request('open', { file, fit: document.querySelector('input[name="fit"]:checked').value });
    if (generation !== page.generation) return;
    page.stem = file_stem(file.name);
    if (reply.kind === 'stream') show_stream(file.name, reply);
    else {
      show_picture(reply);
      request_code();
    }
  } catch (error) {
    if (generation === page.generation) show_error(`Unable to open '${file.name}': ${sentence_end(error.message)}`);
  }
}

function show_picture(reply) {
  page.stream = false;
  page.picture = { rgb: reply.rgb, width: reply.width, height: reply.height };
  page.frame = { width: reply.width, height: reply.height };
  delete document.body.dataset.complete;
  paint($('original'), reply.rgba, reply.width, reply.height);
  const large = reply.source_width > side_max || reply.source_height > side_max;
  $('fit-choice').hidden = !large;
  $('setting').disabled = false;
  if (reply.fitted === 'crop') {
    show_notice(`This picture is ${reply.source_width} x ${reply.source_height}, larger than ${side_max} on a side: shown and coded is its bottom-left ${reply.width} x ${reply.height}.`);
  } else if (reply.fitted === 'scale') {
    show_notice(`This picture is ${reply.source_width} x ${reply.source_height}, larger than ${side_max} on a side: shown and coded is the picture scaled down to ${reply.width} x ${reply.height}.`);
  }
  $('caption-coded').textContent = 'Coded';
  $('time-label').textContent = 'Coding time';
  $('result').hidden = false;
  $('sweep').hidden = false;
  lay_out();
}

function show_stream(name, reply) {
  const h = reply.header;
  page.stream = true;
  page.picture = null;
  page.frame = { width: h.width, height: h.height };
  page.coded = { width: h.width, height: h.height };
  paint($('coded'), reply.rgba, h.width, h.height);
  $('fit-choice').hidden = true;
  $('setting').disabled = true;
  choose_setting(h.block_size, h.colours);
  const notes = [];
  if (!reply.complete) {
    notes.push(`the stream ends after ${reply.blocks_read} of ${reply.blocks_total} blocks; the rest repeats the last block read`);
  }
  if (reply.trailing_bytes > 0) {
    notes.push(`${reply.trailing_bytes} ${reply.trailing_bytes === 1 ? 'byte follows' : 'bytes follow'} the last block and ${reply.trailing_bytes === 1 ? 'is' : 'are'} not part of the picture`);
  }
  show_notice(notes.join('. '));
  show_figures({
    'fig-header': `W ${h.width}, H ${h.height}, x ${h.block_size}, y ${h.colours}`,
    'fig-coded': null,
    'fig-size': `${reply.size} bytes`,
    'fig-bpp': Number.isNaN(reply.bpp) ? 'none (no pixels)' : reply.bpp.toFixed(3),
    'fig-percent': reply.percent,
    'fig-psnr': null,
    'fig-time': `${reply.decode_ms.toFixed(1)} ms`,
  });
  $('caption-coded').textContent = `${name}, decoded`;
  $('time-label').textContent = 'Decoding time';
  $('result').hidden = false;
  $('sweep').hidden = true;
  lay_out();
  say(`Shown: ${name}, ${h.width} x ${h.height}, x ${h.block_size}, y ${h.colours}.`);
  document.body.dataset.complete = String(reply.complete);
  set_state('ready');
}

// Codes the setting chosen; a change while the worker codes is coded next, once, at its latest value.
function request_code() {
  if (page.picture === null) return;
  set_state('coding');
  const { x, y } = chosen_setting();
  say(`Coding at x ${x}, y ${y}…`);
  if (page.coding) {
    page.pending = true;
    return;
  }
  run_code();
}

async function run_code() {
  page.coding = true;
  const generation = page.generation;
  const { x, y } = chosen_setting();
  try {
    const reply = await page.coder.request('code', { x, y });
    if (generation === page.generation) show_coded(reply);
  } catch (error) {
    if (generation === page.generation) show_error(`Unable to code at x ${x}, y ${y}: ${sentence_end(error.message)}`);
  }
  page.coding = false;
  if (page.pending) {
    page.pending = false;
    run_code();
  }
}

function show_coded(reply) {
  const f = reply.figures;
  page.coded = { width: f.coded_width, height: f.coded_height };
  paint($('coded'), reply.rgba, f.coded_width, f.coded_height);
  show_figures({
    'fig-header': null,
    'fig-coded': `${f.coded_width} x ${f.coded_height} of ${page.picture.width} x ${page.picture.height}, at x ${f.x}, y ${f.y}`,
    'fig-size': `${f.size} bytes`,
    'fig-bpp': f.bpp.toFixed(3),
    'fig-percent': f.percent,
    'fig-psnr': format_psnr(f.psnr),
    'fig-time': `${f.encode_ms.toFixed(1)} ms (decoding ${f.decode_ms.toFixed(1)} ms)`,
  });
  $('caption-coded').textContent = `Coded at x ${f.x}, y ${f.y}`;
  lay_out();
  redraw_plot();
  if (!page.pending) {
    say(`Shown: x ${f.x}, y ${f.y}.`);
    set_state('ready');
  }
}

function redraw_plot() {
  const shown = page.picture === null ? null : chosen_setting();
  draw_plot($('plot'), page.results, shown, (x, y) => {
    choose_setting(x, y);
    request_code();
  });
}

function start_sweep() {
  if (page.picture === null) return;
  stop_sweep();
  const generation = page.generation;
  const sweeper = new coder();
  page.sweeper = sweeper;
  page.results = [];
  redraw_plot();
  const progress = $('sweep-progress');
  progress.hidden = false;
  progress.value = 0;
  progress.max = all_settings.length;
  $('sweep-start').disabled = true;
  $('sweep-count').textContent = `0 of ${all_settings.length} settings coded`;
  const { rgb, width, height } = page.picture;
  sweeper
    .request('sweep', { rgb, width, height }, ({ done, total, figures }) => {
      if (generation !== page.generation) return;
      page.results.push(figures);
      progress.value = done;
      $('sweep-count').textContent = `${done} of ${total} settings coded`;
      redraw_plot();
    })
    .then(() => {
      if (page.sweeper === sweeper) stop_sweep();
    })
    .catch((error) => {
      if (page.sweeper !== sweeper) return;
      stop_sweep();
      $('sweep-count').textContent = `All settings stopped: ${error.message}.`;
    });
}

function save(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

function download_name(extension) {
  if (page.stream) return `${page.stem}.${extension}`;
  const { x, y } = chosen_setting();
  return `${page.stem}-x${x}y${y}.${extension}`;
}

async function download(format) {
  try {
    const reply = await page.coder.request('download', { format });
    save(new Blob([reply.bytes], { type: 'application/octet-stream' }), download_name(format));
  } catch (error) {
    say(`Unable to download: ${error.message}.`);
  }
}

// A file named by the link: ?open=FILE relative to the page, with x= and y= for the setting.
async function open_from_link() {
  const parameters = new URLSearchParams(location.search);
  const x = Number(parameters.get('x'));
  const y = Number(parameters.get('y'));
  const { x: x0, y: y0 } = chosen_setting();
  choose_setting(block_sizes.includes(x) ? x : x0, colour_counts.includes(y) ? y : y0);
  const path = parameters.get('open');
  if (!path) return;
  const url = new URL(path, location.href);
  const name = decodeURIComponent(url.pathname.slice(url.pathname.lastIndexOf('/') + 1)) || path;
  set_state('loading');
  say(`Opening ${name}…`);
  try {
    const response = await fetch(url);
    if (!response.ok) throw new Error(`the server answered ${response.status} ${response.statusText}`.trim());
    await open_file(new File([await response.blob()], name));
  } catch (error) {
    show_error(`Unable to open '${name}': ${sentence_end(error.message)}`);
  }
}

function wire() {
  $('file').addEventListener('change', () => {
    const file = $('file').files[0];
    if (file) open_file(file);
  });
  $('x').addEventListener('input', () => {
    $('x-value').textContent = $('x').value;
    request_code();
  });
  for (const radio of document.querySelectorAll('input[name="y"]')) radio.addEventListener('change', request_code);
  for (const radio of document.querySelectorAll('input[name="fit"]')) {
    radio.addEventListener('change', () => {
      if (page.file !== null) open_file(page.file);
    });
  }
  for (const id of ['view', 'zoom', 'split']) $(id).addEventListener('input', lay_out);
  $('sweep-start').addEventListener('click', start_sweep);
  $('download-zub').addEventListener('click', () => download('zub'));
  $('download-tga').addEventListener('click', () => download('tga'));
  $('download-png').addEventListener('click', () => {
    $('coded').toBlob((blob) => {
      if (blob) save(blob, download_name('png'));
    }, 'image/png');
  });

  // Dropping a file anywhere on the page opens it.
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dropping');
  });
  document.addEventListener('dragleave', (event) => {
    if (event.relatedTarget === null) document.body.classList.remove('dropping');
  });
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dropping');
    const file = event.dataTransfer?.files[0];
    if (file) open_file(file);
  });

  // The two scrollers of a zoomed picture move together.
  const scrollers = document.querySelectorAll('.scroller');
  for (const scroller of scrollers) {
    scroller.addEventListener('scroll', () => {
      for (const other of scrollers) {
        if (other === scroller) continue;
        other.scrollLeft = scroller.scrollLeft;
        other.scrollTop = scroller.scrollTop;
      }
    });
  }
}

$('unstarted').remove();
wire();
set_state('empty');
open_from_link();
