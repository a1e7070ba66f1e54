// How soon each screen shows its data once the engine's reply has arrived, and whether a refresh
// redraws the dashboard's charts and the trade table in place.
//   node bench/ui_screens.mjs [loads]     (after `make build`; ports 3847 and 5173 free)
// Starts the engine on a demo store in a scratch folder and, per screen and load, opens the
// screen through the interface's own routing and measures, in the page's clock, from the end of
// the last reply the screen waits for (resource timing's responseEnd) to the moment its data is
// in the page (a mutation observer looking for the screen's mark).
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import { launchChromium, median, p90, serveInterface, ui, UI_URL } from './browser.mjs';

const loads = Number(process.argv[2] ?? 20);
const API = 'http://localhost:3847/api/v1';

// Each screen: its path, the requests it waits for, and a mark of its data being shown.
const SCREENS = [
  { path: '/', replies: ['/dashboard', '/weather/analysis', '/scanners/status'], mark: { text: 'Open Positions' } },
  { path: '/signals', replies: ['/signals'], mark: { text: 'Pending Approval (' } },
  { path: '/trades', replies: ['/trades?'], mark: { text: 'Showing 1–25 of' } },
  { path: '/markets', replies: ['/markets'], mark: { text: 'markets tracked' } },
  { path: '/weather', replies: ['/weather/analysis', '/noaa/summary', '/noaa/status'], mark: { text: 'Decision Pipeline' } },
  { path: '/mlb', replies: ['/mlb/dashboard'], mark: { selector: 'main [aria-expanded]' } },
  { path: '/settings', replies: ['/config'], mark: { text: 'Risk Management' } },
];

const dir = mkdtempSync(join(tmpdir(), 'moonwake-bench-'));
writeFileSync(join(dir, 'config.toml'), `jwt_secret = "${randomBytes(32).toString('hex')}"\n`, { mode: 0o600 });
const engine = spawn(resolve(ui, '../build/bin/moonwake-engine'), ['--config', 'config.toml', '--demo'], { cwd: dir, stdio: 'ignore' });
const server = await serveInterface();
const browser = await launchChromium();

try {
  for (let i = 0; ; i++) {
    if (await fetch('http://127.0.0.1:3847/health').then((r) => r.ok, () => false)) break;
    if (i > 100) throw new Error('the engine did not start (is port 3847 free?)');
    await new Promise((r) => setTimeout(r, 100));
  }
  const token = (
    await fetch(`${API}/auth/register`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ email: 'bench@example.com', password: 'benchmark 1', display_name: 'Bench' }),
    }).then((r) => r.json())
  ).data.token;

  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  await context.addInitScript((t) => {
    localStorage.setItem('auth_token', t);
    localStorage.setItem('setup_complete', 'true');
    localStorage.setItem('tour_complete', 'true');
  }, token);

  // Screens are opened as a user opens them, from the sidebar's client-side routing, in a page
  // that has finished loading: the measure is the screen's own work, not the page's start-up.
  const page = await context.newPage();
  await page.goto(`${UI_URL}/nowhere`);
  await page.getByRole('button', { name: 'Sign Out' }).waitFor();
  const go = (path) => page.evaluate((p) => {
    history.pushState(null, '', p);
    dispatchEvent(new PopStateEvent('popstate'));
  }, path);

  console.log(`loads per screen: ${loads}`);
  console.log('screen      | reply to data shown median / p90 / max');
  for (const screen of SCREENS) {
    const gaps = [];
    for (let i = 0; i <= loads; i++) {
      await go('/nowhere');
      await page.evaluate((mark) => {
        performance.clearResourceTimings();
        window.__shown = undefined;
        const seen = () => (mark.text ? document.querySelector('main')?.textContent?.includes(mark.text) : document.querySelector(mark.selector));
        new MutationObserver((_, observer) => {
          if (!seen()) return;
          window.__shown = performance.now();
          observer.disconnect();
        }).observe(document, { childList: true, subtree: true, characterData: true });
      }, screen.mark);
      await go(screen.path);
      await page.waitForFunction(() => window.__shown !== undefined);
      const gap = await page.evaluate((replies) => {
        const ends = performance
          .getEntriesByType('resource')
          .filter((e) => replies.some((r) => e.name.startsWith(`http://localhost:3847/api/v1${r}`)))
          .map((e) => e.responseEnd);
        return window.__shown - Math.max(...ends);
      }, screen.replies);
      if (i > 0) gaps.push(gap); // the first load warms the browser and the engine
    }
    console.log(`${screen.path.padEnd(11)} | ${median(gaps).toFixed(1)} ms / ${p90(gaps).toFixed(1)} ms / ${Math.max(...gaps).toFixed(1)} ms`);
  }

  // A refresh redraws in place: the dashboard's canvases and the trade table are the same
  // elements after a timed refresh and after a page change.
  await page.goto(`${UI_URL}/`);
  await page.getByText('Open Positions', { exact: true }).waitFor();
  await page.locator('canvas').first().waitFor();
  await page.evaluate(() => document.querySelectorAll('canvas, table').forEach((e) => (e.dataset.kept = 'yes')));
  await page.waitForTimeout(5600);
  const dashboardKept = await page.evaluate(() => [...document.querySelectorAll('canvas, table')].every((e) => e.dataset.kept === 'yes'));
  await page.goto(`${UI_URL}/trades`);
  await page.getByText('Showing 1–25 of').waitFor();
  await page.evaluate(() => (document.querySelector('table').dataset.kept = 'yes'));
  await page.getByRole('button', { name: 'Next', exact: true }).click();
  await page.getByText('Showing 26–50 of').waitFor();
  const tableKept = await page.evaluate(() => document.querySelector('table').dataset.kept === 'yes');
  console.log(`dashboard charts and tables kept across a refresh: ${dashboardKept}`);
  console.log(`trade table kept across a page change: ${tableKept}`);
} finally {
  await browser.close();
  await server.close();
  engine.kill('SIGTERM');
  await new Promise((r) => engine.once('exit', r));
  rmSync(dir, { recursive: true, force: true });
}
