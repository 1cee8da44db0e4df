// The screenshot of the page for the README: a picture at x 4, y 4 beside its coded version, with
// every setting plotted (docs/web_page.png shows tools/make_photo.py's photograph at 512 x 512).
//   node screenshot.mjs SITE_DIR PICTURE.TGA OUTPUT.png
import { copyFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch_browser, scratch_dir, serve, settled } from './support.mjs';

const [site_dir, picture, output] = process.argv.slice(2);
if (!output) throw new Error('usage: node screenshot.mjs SITE_DIR PICTURE.TGA OUTPUT.png');
const fixtures = scratch_dir();
copyFileSync(picture, join(fixtures, 'PHOTO.TGA'));
const server = await serve(site_dir, fixtures);
const browser = await launch_browser();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(server.url + 'index.html?open=fixtures/PHOTO.TGA&x=4&y=4');
  if ((await settled(page)) !== 'ready') throw new Error('the page shows an error');
  await page.getByRole('button', { name: 'All settings' }).click();
  await page.waitForFunction(() => document.querySelector('#sweep-progress').hidden, null, { timeout: 120_000 });
  await page.screenshot({ path: output, fullPage: true });
} finally {
  await browser.close();
  await server.close();
}
