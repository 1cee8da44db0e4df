// The screenshot of the page for the README: the built-in sample picture at x 4, y 4, beside its
// coded version, with every setting plotted.
//   node screenshot.mjs SITE_DIR MAKE_SAMPLE OUTPUT.png
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { launch_browser, scratch_dir, serve, settled } from './support.mjs';

const [site_dir, make_sample, output] = process.argv.slice(2);
if (!output) throw new Error('usage: node screenshot.mjs SITE_DIR MAKE_SAMPLE OUTPUT.png');
const fixtures = scratch_dir();
execFileSync(make_sample, [join(fixtures, 'SAMPLE.TGA'), '480', '320']);
const server = await serve(site_dir, fixtures);
const browser = await launch_browser();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(server.url + 'index.html?open=fixtures/SAMPLE.TGA&x=4&y=4');
  if ((await settled(page)) !== 'ready') throw new Error('the page shows an error');
  await page.getByRole('button', { name: 'All settings' }).click();
  await page.waitForFunction(() => document.querySelector('#sweep-progress').hidden, null, { timeout: 120_000 });
  await page.screenshot({ path: output, fullPage: true });
} finally {
  await browser.close();
  await server.close();
}
