// How the page does on a large picture: the coding and decoding times it shows for each setting
// named, and the longest main-thread task seen (a longtask PerformanceObserver) while it codes.
//   node page_timing.mjs SITE_DIR PICTURE.TGA [X Y]...      (default: 4 4 8 16)
import { basename, dirname } from 'node:path';
import { launch_browser, serve, settled } from './support.mjs';

const [site_dir, picture, ...numbers] = process.argv.slice(2);
if (!picture || numbers.length % 2 !== 0) throw new Error('usage: node page_timing.mjs SITE_DIR PICTURE.TGA [X Y]...');
const settings = numbers.length ? numbers.map(Number) : [4, 4, 8, 16];
const server = await serve(site_dir, dirname(picture));
const browser = await launch_browser();
try {
  const page = await browser.newPage();
  await page.goto(server.url + 'index.html');
  await page.evaluate(() => {
    window.long_tasks = [];
    new PerformanceObserver((list) => window.long_tasks.push(...list.getEntries().map((e) => e.duration))).observe({ type: 'longtask' });
  });
  await page.locator('#file').setInputFiles(picture);
  if ((await settled(page)) !== 'ready') throw new Error(await page.locator('#error').textContent());
  for (let i = 0; i < settings.length; i += 2) {
    const [x, y] = settings.slice(i, i + 2);
    await page.getByLabel('x, block size').fill(String(x));
    await page.getByRole('radio', { name: String(y), exact: true }).check();
    if ((await settled(page)) !== 'ready') throw new Error(await page.locator('#error').textContent());
    const shown = await page.locator('#fig-coded').textContent();
    console.log(`${basename(picture)} x ${x} y ${y}: coding ${await page.locator('#fig-time').textContent()} (${shown})`);
  }
  await page.waitForTimeout(500);
  const tasks = await page.evaluate(() => window.long_tasks);
  console.log(`main-thread tasks over 50 ms: ${tasks.length}, the longest ${tasks.length ? Math.max(...tasks).toFixed(0) : 0} ms`);
} finally {
  await browser.close();
  await server.close();
}
