// A new user in a browser against a real engine: register, finish the first-run setup, sign out
// and in again, and watch the engine indicator follow the engine.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { type Engine, screenshot, type Stack, startStack, stopStack, UI_URL, waitFor } from './harness';

const user = { name: 'Ada Tester', email: `ada-${Date.now()}@example.com`, password: 'correct horse 1' };

let stack: Stack;
let engine: Engine;
let page: Page;

const indicator = () => page.getByTestId('engine-indicator');
const button = (name: string) => page.getByRole('button', { name, exact: true });

beforeAll(async () => {
  stack = await startStack();
  ({ engine, page } = stack);
});

afterAll(() => stopStack(stack));

describe('a new user in the browser', () => {
  it('is shown the sign-in screen, with no automatic owner launch outside the desktop shell', async () => {
    await page.goto(UI_URL);
    await button('Launch as Owner (Local Machine)').waitFor();
    expect(await page.evaluate(() => localStorage.getItem('auth_token'))).toBeNull();
    await screenshot(page, '01-sign-in');
  });

  it('cannot register with a 7-character password: the browser stops the form', async () => {
    const sent: string[] = [];
    const listen = (request: { url(): string }) => sent.push(request.url());
    page.on('request', listen);
    await button('Register').click();
    await page.getByPlaceholder('Your name').fill(user.name);
    await page.getByPlaceholder('you@example.com').fill(user.email);
    await page.getByPlaceholder('••••••••').fill('short12');
    await button('Create Account').click();
    await page.waitForTimeout(300);
    page.off('request', listen);
    expect(sent.filter((url) => url.includes('/auth/'))).toEqual([]);
  });

  it('registers and walks through the wizard, which writes the chosen configuration', async () => {
    await page.getByPlaceholder('••••••••').fill(user.password);
    await button('Create Account').click();
    await button('Get Started').click();

    await page.getByPlaceholder('xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx').fill('0b9f6c1e-3f0a-4c5e-9f3d-2a1b7c8d9e0f');
    await button('Continue').click();

    const political = page.locator('input[name="political"]');
    await political.uncheck();
    expect(await political.isChecked()).toBe(false);
    await page.waitForTimeout(300); // the switch's slide, for the screenshot
    await screenshot(page, '02-wizard-scanners');
    await button('Continue').click();

    const slider = (label: string) => page.locator(`input[type="range"][name="${label}"]`);
    await slider('Daily Stop Loss').fill('50');
    await slider('Max Position Size').fill('40');
    await slider('Kelly Fraction').fill('20');
    await slider('Min Balance to Trade').fill('30');
    await page.getByText('20%', { exact: true }).waitFor();
    await screenshot(page, '03-wizard-limits');
    await button('Continue').click();

    await page.getByText('Moonwake is sparkling').waitFor();
    const token = await page.evaluate(() => localStorage.getItem('auth_token'));
    const reply = await fetch('http://localhost:3847/api/v1/config', { headers: { Authorization: `Bearer ${token}` } });
    const envelope = await reply.json();
    expect(envelope.ok).toBe(true);
    expect(envelope.data).toEqual({
      min_edge: 0.1,
      max_position_size: 40,
      max_daily_exposure: 60,
      kelly_fraction: 0.2,
      require_approval: false,
      enable_yes_trading: true,
      daily_stop_loss: 50,
      min_balance_to_trade: 30,
      categories: {
        weather_enabled: true,
        political_enabled: false,
        nhl_enabled: true,
        nba_enabled: false,
        mlb_enabled: true,
      },
    });

    await button('Go to Dashboard').click();
    // A new user is shown the tour over the dashboard first.
    await page.getByText('Your portfolio at a glance — green is gains, red is losses.').waitFor();
    await button('Skip tour').click();
    await button('Sign Out').waitFor();
    await expect.poll(() => indicator().innerText()).toContain('Connected');
    await screenshot(page, '04-main-layout');
  });

  it('signs out and back in straight to the main layout', async () => {
    await button('Sign Out').click();
    await button('Launch as Owner (Local Machine)').waitFor();
    expect(await page.evaluate(() => localStorage.getItem('setup_complete'))).toBe('true');

    await page.getByPlaceholder('you@example.com').fill(user.email);
    await page.getByPlaceholder('••••••••').fill(user.password);
    await page.locator('form button[type="submit"]').click();
    await button('Sign Out').waitFor();
    expect(await page.getByText('Get Started').count()).toBe(0);
  });

  it('keeps the screen on reload and highlights the entry of a path in other letter case', async () => {
    await page.goto(`${UI_URL}/SIGNALS/`);
    const current = page.getByRole('link', { name: 'Signals' });
    await expect.poll(() => current.getAttribute('class')).toContain('text-accent-bright');
    expect(await page.getByRole('link', { name: 'Trades' }).getAttribute('class')).not.toContain('text-accent-bright');
  });

  it('turns the engine indicator red when the engine stops and green again after its restart', async () => {
    await expect.poll(() => indicator().innerText()).toContain('Connected');
    await engine.stop();
    await waitFor('the indicator to turn red', async () => (await indicator().innerText()).includes('Disconnected'), 10_000);
    await screenshot(page, '05-engine-stopped');

    await engine.start();
    // The client retries every 3 s, so it is back within one retry after the engine answers.
    await waitFor('the indicator to turn green', async () => !(await indicator().innerText()).includes('Disconnected'), 8_000);
    await screenshot(page, '06-engine-back');
  });
});
