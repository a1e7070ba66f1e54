// The Signals screen left open against a real engine whose demo makes a new signal every 20 s:
// what the engine announces shows at once, and pending signals are reviewed from the keyboard.
import type { Page, WebSocket } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { callApi, screenshot, signInNewUser, type Stack, startStack, stopStack, UI_URL } from './harness';

interface Signal {
  id: string;
  ticker: string;
  reasoning: string;
  status: string;
  suggested_contracts: number;
}

let stack: Stack;
let page: Page;
let token: string;
// Every frame the page's live connection receives, parsed, with when it arrived.
const frames: { type: string; data: Record<string, unknown>; at: number }[] = [];

const call = (path: string, init?: RequestInit) => callApi(token, path, init);

const pendingSignals = async () => ((await call('/signals')).data as Signal[]).filter((s) => s.status === 'pending');
const cards = () => page.locator('section', { has: page.getByRole('button', { name: 'Reject', exact: true }) });

beforeAll(async () => {
  stack = await startStack();
  page = stack.page;
  page.on('websocket', (socket: WebSocket) =>
    socket.on('framereceived', (frame) => frames.push({ ...JSON.parse(String(frame.payload)), at: Date.now() })),
  );
  token = await signInNewUser(page, 'live');
  // New demo signals then wait for a decision instead of trading by themselves.
  const config = (await call('/config')).data;
  expect((await call('/config', { method: 'PUT', body: JSON.stringify({ config: { ...config, require_approval: true } }) })).ok).toBe(true);
});

afterAll(() => stopStack(stack));

describe('Signals left open', () => {
  it('shows a signal the engine creates within 1.5 s of its announcement', async () => {
    await page.goto(`${UI_URL}/signals`);
    await cards().first().waitFor();
    const seen = frames.length;
    await expect
      .poll(() => frames.slice(seen).some((f) => f.type === 'NewSignal'), { timeout: 45_000, interval: 20 })
      .toBe(true);
    const announced = frames.slice(seen).find((f) => f.type === 'NewSignal')!;
    const created = announced.data as unknown as Signal;
    const card = cards().filter({ hasText: created.ticker }).filter({ hasText: created.reasoning });
    await card.first().waitFor({ timeout: Math.max(1, announced.at + 1500 - Date.now()) });
    await screenshot(page, '20-signals-live');
  });

  it('approves the second pending signal with j and a, with its suggested contracts', async () => {
    // Opened anew, the screen selects its first card.
    await page.goto(`${UI_URL}/signals`);
    await expect.poll(() => cards().count()).toBeGreaterThanOrEqual(2);
    await expect.poll(() => cards().first().getAttribute('aria-selected')).toBe('true');
    await page.keyboard.press('j');
    await expect.poll(() => cards().nth(1).getAttribute('aria-selected')).toBe('true');
    const [first, second] = await pendingSignals();
    const selected = page.locator('section[aria-selected="true"]');
    expect(await selected.innerText()).toContain(second.ticker);
    expect(await selected.innerText()).toContain(second.reasoning);

    await page.keyboard.press('a');
    // Approved, then executed at once by the engine: the announcements say so.
    await expect
      .poll(() => frames.some((f) => f.type === 'SignalUpdated' && f.data.id === second.id && f.data.status === 'approved'))
      .toBe(true);
    expect(((await call('/signals')).data as Signal[]).find((s) => s.id === first.id)?.status).toBe('pending');
    await expect
      .poll(() => frames.some((f) => f.type === 'TradeExecuted' && f.data.signal_id === second.id), { timeout: 10_000 })
      .toBe(true);
    const trade = frames.find((f) => f.type === 'TradeExecuted' && f.data.signal_id === second.id)!;
    expect(trade.data.count).toBe(second.suggested_contracts);
    // The selection moved on to the card that followed the approved one.
    await expect.poll(() => page.locator('section[aria-selected="true"]').count()).toBe(1);
    await page.keyboard.press('?');
    await page.getByText('Keyboard Shortcuts', { exact: true }).waitFor();
    await screenshot(page, '21-signals-keyboard');
  });
});
