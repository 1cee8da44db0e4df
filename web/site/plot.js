// PSNR against bits per pixel for the settings coded so far, as SVG; the Pareto front joined by a
// line and its points filled. Every point is a button: click, Enter or Space chooses its setting.
import { pareto_front } from './picture.js';

const svg_ns = 'http://www.w3.org/2000/svg';
const width = 640;
const height = 380;
const margin = { left: 56, right: 16, top: 16, bottom: 44 };

function element(name, attributes, text) {
  const node = document.createElementNS(svg_ns, name);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, String(value));
  if (text !== undefined) node.textContent = text;
  return node;
}

// Round steps (1, 2 or 5 times a power of ten) across a range, about count of them.
function ticks(low, high, count) {
  const raw = (high - low) / count;
  const power = 10 ** Math.floor(Math.log10(raw));
  const step = [1, 2, 5, 10].map((m) => m * power).find((s) => s >= raw);
  const out = [];
  for (let t = Math.ceil(low / step) * step; t <= high + step * 1e-9; t += step) out.push(Number(t.toPrecision(12)));
  return out;
}

function span(values) {
  let low = Math.min(...values);
  let high = Math.max(...values);
  if (high - low < 1e-9) {
    low -= 1;
    high += 1;
  }
  const pad = (high - low) * 0.05;
  return [low - pad, high + pad];
}

export function point_label(figures, on_front) {
  const quality = Number.isFinite(figures.psnr) ? figures.psnr.toFixed(2) + ' dB' : 'no loss';
  return `x ${figures.x}, y ${figures.y}: ${figures.bpp.toFixed(3)} bits per pixel, PSNR ${quality}` + (on_front ? ', on the front' : '');
}

// results: the figures of each setting coded; chosen: {x, y} of the setting shown, or null.
export function draw_plot(container, results, chosen, choose) {
  // Drawn anew each time: the point that had the focus gets it back.
  const focused = container.contains(document.activeElement) ? document.activeElement.dataset : null;
  const refocus = focused ? `[data-x="${focused.x}"][data-y="${focused.y}"]` : null;
  container.replaceChildren();
  // A picture coded without loss has no finite PSNR: plotted at the top, above the rest.
  const finite = results.filter((r) => Number.isFinite(r.psnr)).map((r) => r.psnr);
  const top = finite.length ? Math.max(...finite) + 3 : 50;
  const points = results.map((r) => ({ ...r, plotted: Number.isFinite(r.psnr) ? r.psnr : top, psnr: Number.isNaN(r.psnr) ? -Infinity : r.psnr }));
  if (points.length === 0) return;
  const front = new Set(pareto_front(points));

  const [x_low, x_high] = span(points.map((p) => p.bpp));
  const [y_low, y_high] = span(points.map((p) => p.plotted));
  const sx = (v) => margin.left + ((v - x_low) / (x_high - x_low)) * (width - margin.left - margin.right);
  const sy = (v) => height - margin.bottom - ((v - y_low) / (y_high - y_low)) * (height - margin.top - margin.bottom);

  const svg = element('svg', { viewBox: `0 0 ${width} ${height}`, role: 'group', 'aria-label': 'PSNR against bits per pixel' });
  const axes = element('g', { class: 'axes', 'aria-hidden': 'true' });
  axes.append(element('line', { x1: margin.left, y1: height - margin.bottom, x2: width - margin.right, y2: height - margin.bottom }));
  axes.append(element('line', { x1: margin.left, y1: margin.top, x2: margin.left, y2: height - margin.bottom }));
  for (const t of ticks(x_low, x_high, 6)) {
    axes.append(element('line', { class: 'grid', x1: sx(t), y1: margin.top, x2: sx(t), y2: height - margin.bottom }));
    axes.append(element('text', { x: sx(t), y: height - margin.bottom + 16, 'text-anchor': 'middle' }, String(t)));
  }
  for (const t of ticks(y_low, y_high, 5)) {
    axes.append(element('line', { class: 'grid', x1: margin.left, y1: sy(t), x2: width - margin.right, y2: sy(t) }));
    axes.append(element('text', { x: margin.left - 6, y: sy(t) + 4, 'text-anchor': 'end' }, String(t)));
  }
  axes.append(element('text', { x: (margin.left + width - margin.right) / 2, y: height - 6, 'text-anchor': 'middle' }, 'bits per pixel'));
  axes.append(element('text', { x: 14, y: (margin.top + height - margin.bottom) / 2, 'text-anchor': 'middle', transform: `rotate(-90 14 ${(margin.top + height - margin.bottom) / 2})` }, 'PSNR (dB)'));
  svg.append(axes);

  const front_order = [...front].sort((a, b) => points[a].bpp - points[b].bpp);
  svg.append(element('polyline', { class: 'front', 'aria-hidden': 'true', points: front_order.map((i) => `${sx(points[i].bpp)},${sy(points[i].plotted)}`).join(' ') }));

  points.forEach((p, i) => {
    const on_front = front.has(i);
    const is_chosen = chosen !== null && chosen.x === p.x && chosen.y === p.y;
    const group = element('g', {
      class: 'point' + (on_front ? ' on-front' : '') + (is_chosen ? ' chosen' : ''),
      tabindex: 0,
      role: 'button',
      'aria-label': point_label(p, on_front),
      'aria-pressed': is_chosen,
      'data-x': p.x,
      'data-y': p.y,
    });
    group.append(element('title', {}, point_label(p, on_front)));
    group.append(element('circle', { cx: sx(p.bpp), cy: sy(p.plotted), r: is_chosen ? 8 : 6 }));
    if (on_front) group.append(element('text', { class: 'setting', x: sx(p.bpp) + 8, y: sy(p.plotted) - 8, 'aria-hidden': 'true' }, `${p.x},${p.y}`));
    group.addEventListener('click', () => choose(p.x, p.y));
    group.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        choose(p.x, p.y);
      }
    });
    svg.append(group);
  });

  const legend = element('g', { class: 'legend', 'aria-hidden': 'true' });
  // Bottom right: many bits for a poor picture, where a point is rare.
  const lx = width - margin.right - 170;
  const ly = height - margin.bottom - 44;
  legend.append(element('circle', { class: 'on-front', cx: lx, cy: ly + 10, r: 6 }));
  legend.append(element('text', { x: lx + 12, y: ly + 14 }, 'on the Pareto front'));
  legend.append(element('circle', { class: 'off-front', cx: lx, cy: ly + 30, r: 6 }));
  legend.append(element('text', { x: lx + 12, y: ly + 34 }, 'beaten by another setting'));
  svg.append(legend);
  container.append(svg);
  if (refocus) svg.querySelector(refocus)?.focus();
}
