// What the interface benchmarks share: the built interface served as `make run` serves it, and
// Debian's Chromium, headless.
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const ui = resolve(dirname(fileURLToPath(import.meta.url)), '../ui');
const require = createRequire(join(ui, 'package.json'));
const { chromium } = require('playwright-core');
const { preview } = await import(require.resolve('vite'));

export const UI_URL = 'http://localhost:5173';

export function serveInterface() {
  return preview({ root: ui, logLevel: 'silent', preview: { host: '127.0.0.1', port: 5173, strictPort: true } });
}

export function launchChromium() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
}

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
export const p90 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.9)];
