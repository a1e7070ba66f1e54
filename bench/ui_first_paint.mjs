// Time to the first rendered sign-in screen in headless Chromium, and the built asset sizes.
//   node bench/ui_first_paint.mjs [loads]     (after `make build`; no engine needed)
// Each load gets a fresh browser context (empty cache and storage) and measures, from the
// navigation's start, the first contentful paint and the moment the sign-in button is in the page.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync } from 'node:zlib';

import { launchChromium, median, p90, serveInterface, ui } from './browser.mjs';

const loads = Number(process.argv[2] ?? 30);

const assets = join(ui, 'dist/assets');
for (const name of readdirSync(assets)) {
  const bytes = readFileSync(join(assets, name));
  console.log(`${name}: ${bytes.length} B raw, ${brotliCompressSync(bytes).length} B brotli`);
}

const server = await serveInterface();
const browser = await launchChromium();
const paint = [];
const ready = [];
try {
  for (let i = 0; i <= loads; i++) {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto('http://localhost:5173/', { waitUntil: 'commit' });
    await page.getByText('Launch as Owner (Local Machine)').waitFor();
    const visible = await page.evaluate(() => performance.now());
    const fcp = await page.evaluate(() => new Promise((done) => {
      new PerformanceObserver((list) => {
        const entry = list.getEntriesByName('first-contentful-paint')[0];
        if (entry) done(entry.startTime);
      }).observe({ type: 'paint', buffered: true });
    }));
    if (i > 0) { // the first load warms the server and the browser's process pool
      paint.push(fcp);
      ready.push(visible);
    }
    await context.close();
  }
} finally {
  await browser.close();
  await server.close();
}
console.log(`loads: ${loads}`);
console.log(`first contentful paint: median ${median(paint).toFixed(0)} ms, p90 ${p90(paint).toFixed(0)} ms`);
console.log(`sign-in button in the page: median ${median(ready).toFixed(0)} ms, p90 ${p90(ready).toFixed(0)} ms`);
