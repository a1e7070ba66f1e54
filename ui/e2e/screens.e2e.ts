// A signed-in user on every screen of the main layout, against a real engine with a demo store.
import type { Page, WebSocket } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { callApi, screenshot, signInNewUser, type Stack, startStack, stopStack, UI_URL } from './harness';

let stack: Stack;
let page: Page;
let token: string;
// Every frame the page's live connection receives, parsed.
const frames: { type: string; data: Record<string, unknown> }[] = [];

const button = (name: string) => page.getByRole('button', { name, exact: true });
const text = (value: string) => page.getByText(value, { exact: true });

const call = (path: string, init?: RequestInit) => callApi(token, path, init);

async function open(path: string) {
  await page.goto(`${UI_URL}${path}`);
}

beforeAll(async () => {
  stack = await startStack();
  page = stack.page;
  page.on('websocket', (socket: WebSocket) =>
    socket.on('framereceived', (frame) => frames.push(JSON.parse(String(frame.payload)))),
  );

  token = await signInNewUser(page, 'screens');
});

afterAll(() => stopStack(stack));

describe('Dashboard', () => {
  it('shows the balance, drawn charts and open positions of the demo store', async () => {
    await open('/');
    const portfolio = (await call('/dashboard')).data.portfolio;
    await text('Open Positions').waitFor();
    await expect.poll(() => page.locator('main').innerText()).toMatch(/\$[\d,]+\.\d\d/);
    expect(await page.locator('main').innerText()).toContain(`${portfolio.open_positions.length} positions`);
    expect(await page.locator('tbody tr').count()).toBe(portfolio.open_positions.length);
    // Both charts have drawn something: their canvases hold non-transparent pixels.
    const drawn = await page.locator('canvas').evaluateAll((canvases) =>
      canvases.map((c) => {
        const canvas = c as HTMLCanvasElement;
        const pixels = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data;
        return pixels.some((value, i) => i % 4 === 3 && value > 0);
      }),
    );
    expect(drawn).toEqual([true, true]);
    await screenshot(page, '10-dashboard');
  });
});

describe('Signals', () => {
  it('approves a pending signal, which resolves and is executed by the engine', async () => {
    await open('/signals');
    await button('Approve').first().waitFor();
    const pending = (await call('/signals')).data.filter((s: { status: string }) => s.status === 'pending');
    const card = page.locator('section', { has: button('Approve') }).first();
    const ticker = await card.locator('.font-mono').first().innerText();
    const signal = pending.find((s: { ticker: string }) => s.ticker === ticker);
    await card.getByRole('button', { name: 'Approve' }).click();

    // The engine executes an approval at once, so the signal leaves the listing (of pending and
    // approved signals) about as soon as it is approved: its card goes.
    await expect.poll(() => page.locator('section', { has: button('Approve') }).filter({ hasText: ticker }).count()).toBe(0);
    await expect
      .poll(() => frames.some((f) => f.type === 'TradeExecuted' && f.data.signal_id === signal.id), {
        timeout: 10_000,
      })
      .toBe(true);
    expect(frames.some((f) => f.type === 'SignalUpdated' && f.data.id === signal.id && f.data.status === 'approved')).toBe(true);
    await screenshot(page, '11-signals-approved');
  });

  it('rejects another, which leaves the list', async () => {
    // The engine keeps creating signals, some for a ticker already listed: the rejected one is
    // followed by its id, and the cards for its ticker must come to match the pending signals.
    type Signal = { id: string; ticker: string; status: string };
    const signals = async (): Promise<Signal[]> => (await call('/signals')).data;
    const pendingFor = (all: Signal[], ticker: string) => all.filter((s) => s.ticker === ticker && s.status === 'pending');
    const cards = page.locator('section', { has: button('Reject') });
    await cards.first().waitFor();
    const shownTickers = () =>
      cards.evaluateAll((sections) =>
        sections.map((section) => (section.querySelector('.font-mono') as HTMLElement | null)?.innerText.trim() ?? ''),
      );
    const listed = await signals();
    const shown = await shownTickers();
    const ticker = shown.find((t) => pendingFor(listed, t).length === 1);
    expect(ticker, `a ticker pending once among ${shown.join(', ')}`).toBeDefined();
    const rejected = pendingFor(listed, ticker!)[0];
    await cards.filter({ has: page.getByText(ticker!, { exact: true }) }).first().getByRole('button', { name: 'Reject' }).click();
    await expect.poll(async () => (await signals()).some((s) => s.id === rejected.id && s.status === 'pending')).toBe(false);
    await expect
      .poll(async () => {
        const count = (await shownTickers()).filter((t) => t === ticker).length;
        return `${count} shown, ${pendingFor(await signals(), ticker!).length} pending`;
      })
      .toMatch(/^(\d+) shown, \1 pending$/);
  });
});

describe('Trade History', () => {
  it('pages through the trades and filters them by category', async () => {
    await open('/trades');
    const total = (await call('/trades?limit=1')).data.total as number;
    await text(`Showing 1–25 of ${total}`).waitFor();
    const firstPage = await page.locator('tbody tr').first().innerText();
    await button('Next').click();
    await text(`Showing 26–50 of ${total}`).waitFor();
    expect(await page.locator('tbody tr').first().innerText()).not.toBe(firstPage);
    await expect.poll(() => button('Previous').isEnabled()).toBe(true);

    await button('Weather').click();
    const weather = (await call('/trades?limit=1&category=weather')).data.total as number;
    await text(`Showing 1–25 of ${weather}`).waitFor();
    const categories = await page.locator('tbody tr td:nth-child(3)').allInnerTexts();
    expect(new Set(categories)).toEqual(new Set(['weather']));
    await screenshot(page, '12-trades-weather');
  });
});

describe('Settings', () => {
  it('saves the edited configuration, which reads back whole', async () => {
    const before = (await call('/config')).data;
    await open('/settings');
    const field = (label: string) => page.locator(`input[name="${label}"]`);
    await field('Max Position Size').fill('12.6');
    await field('Daily Stop Loss').fill('');
    await page.locator('label', { hasText: 'NBA Markets' }).getByRole('switch').click();
    await field('Max exposure per event ($)').fill('75');
    await button('Save Configuration').click();
    await text('Configuration saved successfully').waitFor();
    const after = (await call('/config')).data;
    expect(after).toEqual({
      ...before,
      max_position_size: 13,
      daily_stop_loss: 0,
      categories: { ...before.categories, nba_enabled: !before.categories.nba_enabled },
    });
    expect((await call('/config/limits')).data).toEqual({ max_event_exposure: 75 });
    await screenshot(page, '13-settings-saved');
  });
});

describe('Markets', () => {
  it('shows data on every tab', async () => {
    await open('/markets');
    for (const [tab, shown] of [
      ['All Markets', 'markets tracked'],
      ['Weather', 'Ensemble Mean'],
      ['Political', 'Recent High-Impact Posts'],
      ['NHL', 'NHL Markets'],
      ['MLB', 'MLB Markets'],
    ]) {
      await page.getByRole('button', { name: tab }).click();
      await page.getByText(shown).first().waitFor();
    }
  });

  it('scans the tab on show, shows the banner and loads the tab again', async () => {
    await page.getByRole('button', { name: 'NHL' }).click();
    await page.getByText('NHL Markets').waitFor();
    let loads = 0;
    const count = (request: { url(): string }) => void (request.url().endsWith('/markets/nhl') && loads++);
    page.on('request', count);
    await page.getByRole('button', { name: /Scan NHL/ }).click();
    await page.getByText("✅ Scan triggered for 'nhl'").waitFor();
    await expect.poll(() => loads, { timeout: 5000 }).toBeGreaterThanOrEqual(1);
    page.off('request', count);
    await screenshot(page, '14-markets-scanned');
    await page.getByRole('button', { name: 'Dismiss' }).click();
    expect(await page.getByText("Scan triggered for 'nhl'").count()).toBe(0);
  });
});

describe('MLB Scanner', () => {
  it('shows every tab, and opens a game and a team', async () => {
    await open('/mlb');
    await page.getByRole('tab', { name: /^Games \(\d+\)$/ }).waitFor();
    const game = page.locator('main button', { hasText: '@' }).first();
    await game.click();
    await expect.poll(() => page.locator('main').innerText()).toMatch(/No signals for this game yet|% edge/);

    await page.getByRole('tab', { name: /^Bullpen \(\d+\)$/ }).click();
    await page.locator('main button', { hasText: 'available' }).first().click();
    await text('Pitcher').waitFor();
    expect(await page.locator('tbody tr').count()).toBeGreaterThan(0);
    await screenshot(page, '15-mlb-bullpen');

    await page.getByRole('tab', { name: /^Signals \(\d+\)$/ }).click();
    await expect.poll(() => page.locator('main').innerText()).toMatch(/% edge|No MLB signals/);
  });
});

describe('Weather Reasoning', () => {
  it('shows the scan the engine computed: a city with its sources, distribution bar and markets, filtered', async () => {
    // The demo engine's own scan, over its stand-ins of the forecast services, once the NOAA
    // history is in and among the sources.
    type Analysis = {
      scanned_at: string | null;
      cities: { key: string; name: string; forecast?: { sources: { name: string }[] } }[];
    };
    const usesHistory = (a: Analysis) =>
      a.cities.length > 0 &&
      a.cities.every((c) => c.forecast?.sources.some((s) => s.name.startsWith('NOAA-Historical')));
    await expect
      .poll(async () => usesHistory((await call('/weather/analysis')).data as Analysis), { timeout: 90_000 })
      .toBe(true);
    const analysis = (await call('/weather/analysis')).data as Analysis;
    await open('/weather');
    await text('Decision Pipeline').waitFor();
    await expect.poll(() => page.locator('main').innerText()).toMatch(/(\d+)\/\1 cities using history/);
    await page.locator('main button', { hasText: analysis.cities[0].name }).click();
    await text('Forecast Sources').waitFor();
    await text('Temperature Distribution').waitFor();
    await page.getByText('Ensemble', { exact: false }).first().waitFor();
    const rows = () => page.locator('main tbody tr').count();
    const all = await rows();
    expect(all).toBeGreaterThan(1);
    await button('Signals Only').click();
    await expect.poll(rows).toBeLessThan(all);
    expect(await page.locator('main tbody tr').allInnerTexts()).not.toContain('Skipped');
    await screenshot(page, '16-weather-city');
  });

  it('opens the NOAA panel with its stations', async () => {
    await page.locator('main button', { hasText: 'NOAA Historical Climatology' }).click();
    await text('Station Ingestion Status').waitFor();
    await expect.poll(() => page.locator('main').innerText()).toMatch(/USW\d+/);
    await screenshot(page, '17-weather-noaa');
  });

  it('shows the Calibration panel over the markets the demo has settled so far', async () => {
    // Early in a demo run few weather events have settled, far from enough for a verdict.
    const early = /^(No settled weather markets yet|\d[\d,]* events? settled — about 150 are needed to tell the model from the market)$/;
    const reply = await call('/weather/calibration');
    expect(reply.ok).toBe(true);
    expect(reply.data.verdict).toMatch(early);
    await open('/weather');
    await text('Calibration').waitFor();
    const verdict = page.getByTestId('calibration-verdict');
    expect((await verdict.innerText()).trim()).toMatch(early);
    await page.getByRole('img', { name: 'Reliability diagram' }).waitFor();
    expect(await page.getByTestId('calibration-fitted').innerText()).toMatch(/^Parameters(: defaults, not yet fitted| fitted )/);
    await screenshot(page, '17b-weather-calibration');
  });
});

describe('Not found', () => {
  it('names an unknown path and leads back to the Dashboard without loading the page again', async () => {
    await open('/no-such-page');
    await text('Page not found').waitFor();
    expect(await page.getByTestId('unknown-path').innerText()).toBe('/no-such-page');
    await screenshot(page, '18-not-found');
    await page.evaluate(() => ((window as unknown as { stayed: boolean }).stayed = true));
    await page.getByRole('link', { name: 'Back to Dashboard' }).click();
    await text('Open Positions').waitFor();
    expect(new URL(page.url()).pathname).toBe('/');
    expect(await page.evaluate(() => (window as unknown as { stayed?: boolean }).stayed)).toBe(true);
  });
});
