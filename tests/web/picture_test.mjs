// The page's figures without a browser: the percentage printed as zub prints it.
//   node picture_test.mjs      (PYTHON3: the Python to compare with, python3 on the PATH if unset)
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';
import { percent_compressed_text, printf_2f } from '../../web/site/picture.js';

// C's printf, through Python's % operator, which formats a double as glibc does.
function c_printf_2f(values) {
  const script = 'import json,sys\nfor v in json.load(sys.stdin): print("%.2f" % v)';
  return execFileSync(process.env.PYTHON3 ?? 'python3', ['-c', script], { input: JSON.stringify(values) }).toString().trim().split('\n');
}

test('two decimals as printf gives them, ties to even and negative values included', () => {
  // Exact ties (x.xx5 held exactly by a float), values just either side of them, zero and below.
  const values = [12.125, 12.375, 0.125, 0.375, 99.625, -0.125, -12.375, 0, -0.001, 0.005, 99.995, -100.5, 50];
  for (const v of [...values]) values.push(Math.fround(v), Math.fround(v) + 2 ** -20, Math.fround(v) - 2 ** -20);
  assert.deepEqual(values.map(printf_2f), c_printf_2f(values));
});

test('the percentage of every stream size of small pictures is printed as zub prints it', () => {
  const values = [];
  const texts = [];
  for (const [width, height] of [[1, 1], [2, 2], [8, 8], [37, 29], [2048, 2048]]) {
    const source = width * height * 3 + 18;
    for (let size = 6; size <= 2 * source; size += Math.max(1, Math.floor(source / 700))) {
      values.push(Math.fround(100 - (size / source) * 100));
      texts.push(percent_compressed_text(size, width, height));
    }
  }
  assert.deepEqual(texts, c_printf_2f(values));
});
