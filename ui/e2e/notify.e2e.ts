// Notifications in a real browser against the demo engine, which makes a new signal every 20 s.
// Headless Chromium shows no notifications, so the page's Notification is wrapped to record what
// it is asked to show; the permission itself is the browser's, granted to the interface's origin.
import type { Page, WebSocket } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { screenshot, signInNewUser, type Stack, startStack, stopStack, UI_URL } from './harness';


let stack: Stack;
let page: Page;
const frames: { type: string; data: Record<string, unknown> }[] = [];

interface Recorded {
  title: string;
  body: string;
}

// Runs in the page before its own scripts; a string, since a compiled function may lean on helpers
// the page does not have.
const recordNotifications = `(() => {
  const Real = window.Notification;
  const shown = [];
  class Recording {
    static get permission() { return Real.permission; }
    static requestPermission() { return Real.requestPermission(); }
    constructor(title, options = {}) {
      this.title = title;
      this.body = options.body ?? '';
      this.onclick = null;
      shown.push(this);
    }
    close() {}
  }
  window.Notification = Recording;
  window.shownNotifications = shown;
})();`;

const shown = () =>
  page.evaluate(() =>
    (window as unknown as { shownNotifications: Recorded[] }).shownNotifications.map((n) => ({ title: n.title, body: n.body })),
  );

beforeAll(async () => {
  stack = await startStack();
  page = stack.page;
  await page.context().grantPermissions(['notifications'], { origin: UI_URL });
  await page.addInitScript({ content: recordNotifications });
  page.on('websocket', (socket: WebSocket) => socket.on('framereceived', (frame) => frames.push(JSON.parse(String(frame.payload)))));
  await signInNewUser(page, 'notify');
});

afterAll(() => stopStack(stack));

describe('signal notifications', () => {
  it('are switched on in Settings, and a new demo signal raises one that leads to /signals', async () => {
    await page.goto(`${UI_URL}/settings`);
    const toggle = page.getByRole('switch', { name: 'Desktop Notifications' });
    await toggle.waitFor();
    expect(await toggle.isChecked()).toBe(false);
    await toggle.click();
    await expect.poll(() => toggle.isChecked()).toBe(true);
    expect(await page.evaluate(() => localStorage.getItem('notify_signals'))).toBe('true');
    await screenshot(page, '40-notifications-card');

    const seen = frames.length;
    await expect
      .poll(() => frames.slice(seen).some((f) => f.type === 'NewSignal'), { timeout: 30_000, interval: 250 })
      .toBe(true);
    const signal = frames.slice(seen).find((f) => f.type === 'NewSignal')!.data;
    const edge = ((signal.edge as number) * 100).toFixed(1);
    await expect.poll(shown).toContainEqual({
      title: `New signal: ${signal.ticker}`,
      body: `${String(signal.side).toUpperCase()} · ${edge}% edge · ${signal.category}`,
    });

    await page.evaluate(() => {
      const list = (window as unknown as { shownNotifications: { onclick: () => void }[] }).shownNotifications;
      list[list.length - 1].onclick();
    });
    await expect.poll(() => page.evaluate(() => location.pathname)).toBe('/signals');
  });
});

describe("the engine's notifications", () => {
  it('show in the page for 5 s', async () => {
    // A scan asked for over the live socket is answered with an info notification.
    await page.evaluate(async () => {
      const socket = new WebSocket('ws://localhost:3847/ws');
      await new Promise((open) => (socket.onopen = open));
      socket.send(JSON.stringify({ type: 'TriggerScan', data: { category: 'nhl' } }));
    });
    const toast = page.getByRole('status').filter({ hasText: 'Scan Triggered' });
    await toast.waitFor();
    expect(await toast.innerText()).toContain('Manual Nhl scan started');
    await screenshot(page, '41-toast');
    await toast.waitFor({ state: 'detached', timeout: 7000 });
  });
});
