import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { ExchangeStatus, TradingConfig } from '../src/api/types';
import { Settings } from '../src/screens/Settings';
import { advance, button, click, exchangeStatus, flush, KEY_FILE, KEY_MISSING, liveFeed, mockApi, mount, type } from './support';

// A field this screen does not know travels back as received, like mlb_enabled.
const config = {
  min_edge: 0.1,
  max_position_size: 25,
  max_daily_exposure: 60,
  kelly_fraction: 0.12,
  require_approval: false,
  enable_yes_trading: true,
  daily_stop_loss: 25,
  min_balance_to_trade: 15,
  categories: { weather_enabled: true, political_enabled: true, nhl_enabled: true, nba_enabled: false, mlb_enabled: false },
  paper_trading: true,
} as TradingConfig;

type Call = [string, RequestInit];

// The key-setup route: a body to answer for each method, or null when the engine is unreachable.
function keyRoute(replies: { GET?: string | null; POST?: string | null }) {
  const fetch = vi.fn(async (_url: string, init: RequestInit) => {
    const method = init.method as 'GET' | 'POST';
    const body = method in replies ? replies[method] : JSON.stringify({ ok: true, data: { api_key_id: null }, error: null });
    if (body === null) throw new TypeError('Failed to fetch');
    return new Response(body);
  });
  vi.stubGlobal('fetch', fetch);
  return fetch;
}

const input = (root: HTMLElement, name: string) => root.querySelector(`input[name="${name}"]`) as HTMLInputElement;
const alert = (root: HTMLElement) => root.querySelector('[role="alert"]')?.textContent;

const limits = { max_event_exposure: 50 };

beforeEach(() => {
  keyRoute({});
  mockApi({ getExchangeStatus: exchangeStatus(), getLimits: limits, updateLimits: limits, getWeatherCalibration: new Error('Not found') });
});
afterEach(() => {
  vi.unstubAllGlobals();
});

describe('Settings configuration', () => {
  it.each([
    ['Max Position Size rounds 12.6 to 13', (root: HTMLElement) => type(input(root, 'Max Position Size'), '12.6'), { max_position_size: 13 }],
    ['an emptied box is 0', (root: HTMLElement) => type(input(root, 'Daily Stop Loss'), ''), { daily_stop_loss: 0 }],
    ['a decimal edge stays a fraction', (root: HTMLElement) => type(input(root, 'Minimum Edge'), '0.07'), { min_edge: 0.07 }],
    ['a preference switch flips', (root: HTMLElement) => click(input(root, 'Require Approval')), { require_approval: true }],
    [
      'a scanner switch flips only its own flag',
      (root: HTMLElement) => click(input(root, 'NBA Markets')),
      { categories: { ...config.categories, nba_enabled: true } },
    ],
  ])('%s, and the record goes back whole', async (_, edit, changed) => {
    const spies = mockApi({ getConfig: config, updateConfig: {} });
    const screen = mount(<Settings />);
    await flush();
    edit(screen.root);
    click(button(screen.root, 'Save Configuration'));
    await flush();
    expect(spies.updateConfig).toHaveBeenCalledWith({ ...config, ...changed });
  });

  it('shows the rounded size in its box', async () => {
    mockApi({ getConfig: config });
    const screen = mount(<Settings />);
    await flush();
    type(input(screen.root, 'Max Position Size'), '12.6');
    expect(input(screen.root, 'Max Position Size').value).toBe('13');
  });

  it('sends one request for a double click and removes the success banner after 3000 ms', async () => {
    vi.useFakeTimers();
    let answer: (value: unknown) => void = () => {};
    const spies = mockApi({ getConfig: config, updateConfig: () => new Promise((r) => (answer = r)) });
    const screen = mount(<Settings />);
    await advance(0);
    click(button(screen.root, 'Save Configuration'));
    click(button(screen.root, 'Saving...'));
    expect(button(screen.root, 'Saving...').disabled).toBe(true);
    expect(spies.updateConfig).toHaveBeenCalledTimes(1);

    answer({});
    await advance(0);
    expect(screen.text()).toContain('Configuration saved successfully');
    expect(button(screen.root, 'Save Configuration').disabled).toBe(false);
    await advance(2999);
    expect(screen.text()).toContain('Configuration saved successfully');
    await advance(1);
    expect(screen.text()).not.toContain('Configuration saved successfully');
    expect(spies.getConfig).toHaveBeenCalledTimes(1);
  });

  it('keeps a second success banner its full 3000 ms', async () => {
    vi.useFakeTimers();
    mockApi({ getConfig: config, updateConfig: {} });
    const screen = mount(<Settings />);
    await advance(0);
    click(button(screen.root, 'Save Configuration'));
    await advance(2000);
    click(button(screen.root, 'Save Configuration'));
    await advance(2000);
    expect(screen.text()).toContain('Configuration saved successfully');
    await advance(1000);
    expect(screen.text()).not.toContain('Configuration saved successfully');
  });

  it.each([
    ['Failed to write config: disk I/O error', new Error('Failed to write config: disk I/O error')],
    ['Failed to save', new Error('')],
  ])('a refused save shows "%s" and keeps the edits', async (shown, failure) => {
    mockApi({ getConfig: config, updateConfig: failure });
    const screen = mount(<Settings />);
    await flush();
    type(input(screen.root, 'Kelly Fraction'), '0.3');
    click(button(screen.root, 'Save Configuration'));
    await flush();
    expect(alert(screen.root)).toContain(shown);
    expect(screen.text()).not.toContain('Configuration saved successfully');
    expect(input(screen.root, 'Kelly Fraction').value).toBe('0.3');
  });

  it('shows only the heading while loading, and on failure the banner and key card without the config cards', async () => {
    let fail: (e: Error) => void = () => {};
    mockApi({ getConfig: () => new Promise((_, reject) => (fail = reject)) });
    const screen = mount(<Settings />);
    await flush();
    expect(screen.text()).toContain('Loading settings...');
    expect(screen.text()).not.toContain('Configure your trading engine parameters');
    expect(screen.text()).not.toContain('Kalshi API Keys');

    fail(new Error(''));
    await flush();
    expect(alert(screen.root)).toContain('Failed to load settings');
    expect(screen.text()).toContain('Configure your trading engine parameters');
    expect(screen.text()).toContain('Kalshi API Keys');
    for (const absent of ['Risk Management', 'Trading Preferences', 'Active Scanners', 'Save Configuration']) {
      expect(screen.text()).not.toContain(absent);
    }
  });
});

describe('Settings weather auto-bet hold', () => {
  const REASON = 'Real money waits for evidence: 41 events settled — about 150 are needed to tell the model from the market';
  const hold = (root: HTMLElement) => root.querySelector('[data-testid="weather-auto-bet-hold"]');
  const reply = (allowed: boolean, reason: string | null) => ({ auto_bet: { allowed, reason }, settled_events: 41, verdict: 'x' });

  it.each([
    ['held on production', reply(false, REASON), `Auto-bet sends weather signals for approval. ${REASON}`],
    ['allowed', reply(true, null), null],
    ['a failed route', new Error('Not found'), null],
  ])('says why under the weather row when %s', async (_, calibration, shown) => {
    mockApi({ getConfig: config, getWeatherCalibration: calibration });
    const screen = mount(<Settings />);
    await flush();
    expect(hold(screen.root)?.textContent ?? null).toBe(shown);
    if (shown) expect(hold(screen.root)!.previousElementSibling!.textContent).toContain('Weather Markets');
  });

  it('leaves the weather switch working as before', async () => {
    const spies = mockApi({ getConfig: config, updateConfig: {}, getWeatherCalibration: reply(false, REASON) });
    const screen = mount(<Settings />);
    await flush();
    click(input(screen.root, 'Weather Markets'));
    expect(input(screen.root, 'Weather Markets').checked).toBe(false);
    click(button(screen.root, 'Save Configuration'));
    await flush();
    expect(spies.updateConfig).toHaveBeenCalledWith({ ...config, categories: { ...config.categories, weather_enabled: false } });
    expect(hold(screen.root)).not.toBeNull();
  });
});

describe('Settings event limit', () => {
  const EVENT = 'Max exposure per event ($)';
  const warnings = (root: HTMLElement) =>
    [...(root.querySelector('[data-testid="limit-warnings"]')?.querySelectorAll('p') ?? [])].map((p) => p.textContent);

  it('shows the stored limit under the others and saves it beside the configuration', async () => {
    const spies = mockApi({ getConfig: config, updateConfig: {}, getLimits: { max_event_exposure: 80 }, updateLimits: {} });
    const screen = mount(<Settings />);
    await flush();
    expect(input(screen.root, EVENT).value).toBe('80');
    const risk = [...screen.root.querySelectorAll('input[type="number"]')].map((i) => (i as HTMLInputElement).name);
    expect(risk.indexOf(EVENT)).toBe(risk.indexOf('Min Balance to Trade') + 1);
    type(input(screen.root, EVENT), '');
    type(input(screen.root, EVENT), '125.5');
    click(button(screen.root, 'Save Configuration'));
    await flush();
    expect(spies.updateLimits).toHaveBeenCalledTimes(1);
    expect(spies.updateLimits).toHaveBeenCalledWith({ max_event_exposure: 125.5 });
    expect(spies.updateConfig).toHaveBeenCalledWith(config);
    expect(screen.text()).toContain('Configuration saved successfully');
  });

  it.each([
    ['Failed to save limits: disk I/O error', new Error('Failed to save limits: disk I/O error')],
    ['Failed to save', new Error('')],
  ])('a refused limit shows "%s" as any refused save does, and keeps the edit', async (shown, failure) => {
    const spies = mockApi({ getConfig: config, updateConfig: {}, updateLimits: failure });
    const screen = mount(<Settings />);
    await flush();
    type(input(screen.root, EVENT), '70');
    click(button(screen.root, 'Save Configuration'));
    await flush();
    expect(spies.updateConfig).toHaveBeenCalledTimes(1);
    expect(alert(screen.root)).toContain(shown);
    expect(screen.text()).not.toContain('Configuration saved successfully');
    expect(input(screen.root, EVENT).value).toBe('70');
  });

  it("keeps the configuration's own refusal text when both saves are refused", async () => {
    mockApi({ getConfig: config, updateConfig: new Error('Failed to save configuration: locked'), updateLimits: new Error('Failed to save limits: locked') });
    const screen = mount(<Settings />);
    await flush();
    click(button(screen.root, 'Save Configuration'));
    await flush();
    expect(alert(screen.root)).toBe('Failed to save configuration: locked');
  });

  it('without its route the screen shows and saves the rest, and never sends a limit it did not read', async () => {
    const spies = mockApi({ getConfig: config, updateConfig: {}, getLimits: new Error('Not found'), updateLimits: {} });
    const screen = mount(<Settings />);
    await flush();
    expect(input(screen.root, EVENT)).toBeNull();
    expect(screen.text()).toContain('Max exposure per event could not be loaded: Not found');
    expect(screen.text()).toContain('Risk Management');
    click(button(screen.root, 'Save Configuration'));
    await flush();
    expect(spies.updateConfig).toHaveBeenCalledTimes(1);
    expect(spies.updateLimits).not.toHaveBeenCalled();
    expect(screen.text()).toContain('Configuration saved successfully');
  });

  it('warns of each stored limit the engine will not trade on, until a save mends it', async () => {
    const broken = { ...config, kelly_fraction: 1.5, daily_stop_loss: -25 };
    mockApi({ getConfig: broken, updateConfig: {}, getLimits: { max_event_exposure: -10 }, updateLimits: {} });
    const screen = mount(<Settings />);
    await flush();
    expect(warnings(screen.root)).toEqual([
      'Kelly fraction 1.5 is above 1: the engine places no orders until it is between 0 and 1.',
      'Daily stop loss -25 is negative: the engine places no orders until it is 0 or more.',
      'Max exposure per event -10 is negative: the engine places no orders until it is 0 or more.',
    ]);

    // An edit changes nothing the engine reads until it is saved.
    type(input(screen.root, 'Kelly Fraction'), '0.5');
    type(input(screen.root, EVENT), '40');
    expect(warnings(screen.root)).toHaveLength(3);
    click(button(screen.root, 'Save Configuration'));
    await flush();
    expect(warnings(screen.root)).toEqual(['Daily stop loss -25 is negative: the engine places no orders until it is 0 or more.']);
  });

  it('warns once a nonsensical value is stored, and only of what was stored', async () => {
    mockApi({ getConfig: config, updateConfig: {}, updateLimits: new Error('refused') });
    const screen = mount(<Settings />);
    await flush();
    expect(screen.root.querySelector('[data-testid="limit-warnings"]')).toBeNull();
    type(input(screen.root, 'Minimum Edge'), '-0.05');
    type(input(screen.root, EVENT), '-1');
    expect(screen.root.querySelector('[data-testid="limit-warnings"]')).toBeNull();
    click(button(screen.root, 'Save Configuration'));
    await flush();
    // The limit's save was refused: the engine still has $50.
    expect(warnings(screen.root)).toEqual(['Minimum edge -0.05 is negative: the engine places no orders until it is 0 or more.']);
  });
});

describe('Settings key card', () => {
  it('fills the field from the stored identifier, without the bearer token', async () => {
    localStorage.setItem('auth_token', 'jaxle');
    const fetch = keyRoute({ GET: JSON.stringify({ ok: true, data: { api_key_id: 'abc-123', has_private_key: true }, error: null }) });
    mockApi({ getConfig: config });
    const screen = mount(<Settings />);
    await flush();
    await flush();
    expect(input(screen.root, 'API Key ID').value).toBe('abc-123');
    const [url, init] = fetch.mock.calls[0] as unknown as Call;
    expect(url).toBe('http://localhost:3847/api/v1/setup/kalshi-keys');
    expect(init.method).toBe('GET');
    expect(init.body).toBeUndefined();
    expect(init.headers).not.toHaveProperty('Authorization');
    expect(screen.text()).toContain('keys/kalshi-private.pem');
  });

  it.each([
    ['an unreachable engine', null],
    ['a refusal', JSON.stringify({ ok: false, data: null, error: 'database is locked' })],
  ])('leaves the field empty after %s, with Update disabled until something is typed', async (_, body) => {
    keyRoute({ GET: body });
    mockApi({ getConfig: new Error('down') });
    const screen = mount(<Settings />);
    await flush();
    expect(input(screen.root, 'API Key ID').value).toBe('');
    expect(alert(screen.root)).toContain('down');
    expect(button(screen.root, 'Update API Key').disabled).toBe(true);
    type(input(screen.root, 'API Key ID'), 'k');
    expect(button(screen.root, 'Update API Key').disabled).toBe(false);
  });

  it.each([
    ['the saved note', JSON.stringify({ ok: true, data: { api_key_id: 'id-1', has_private_key: false }, error: null }), 'API Key ID saved! Restart the engine to apply changes.', false],
    ["the service's text", JSON.stringify({ ok: false, data: null, error: 'API Key ID cannot be empty' }), 'API Key ID cannot be empty', true],
    ['"Failed to save" for a bare refusal', JSON.stringify({ ok: false, data: null, error: null }), 'Failed to save', true],
    ['"Could not reach engine" when unreachable', null, 'Could not reach engine', true],
    ['"Could not reach engine" for a reply that is not JSON', '<html>Bad Gateway</html>', 'Could not reach engine', true],
  ])('an update shows %s', async (_, body, shown, stays) => {
    vi.useFakeTimers();
    localStorage.setItem('auth_token', 'jaxle');
    const fetch = keyRoute({ POST: body });
    mockApi({ getConfig: config });
    const screen = mount(<Settings />);
    await advance(0);
    type(input(screen.root, 'API Key ID'), '  id-1 ');
    click(button(screen.root, 'Update API Key'));
    expect(button(screen.root, 'Saving...').disabled).toBe(true);
    await advance(0);
    expect(screen.text()).toContain(shown);
    expect(button(screen.root, 'Update API Key').disabled).toBe(false);

    const [, init] = fetch.mock.calls[1] as unknown as Call;
    expect(init.method).toBe('POST');
    expect(JSON.parse(String(init.body))).toEqual({ api_key_id: '  id-1 ' });
    expect(init.headers).not.toHaveProperty('Authorization');
    // The saved note goes after 3000 ms; an error stays.
    await advance(3000);
    expect(screen.text().includes(shown)).toBe(stays);
  });
});

describe('Settings exchange line', () => {
  // Three seconds after the fixture's last sync.
  const NOW = new Date('2026-12-15T09:00:03Z');
  const line = (root: HTMLElement) => root.querySelector('[data-testid="exchange-line"]') as HTMLElement;
  const keyed = { key_id_set: true, key_file_state: 'ok', key_problem: null } as const;
  const KEY_ID = 'API key ID not set: enter it below and click Update API Key';
  const ORDERS_OFF = 'orders are refused until live_trading = true is set in config.toml and the engine restarted';

  async function open(reply: () => unknown) {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
    const spies = mockApi({ getConfig: config, getExchangeStatus: reply });
    const feed = liveFeed();
    const screen = feed.mount(<Settings />);
    await advance(0);
    return { spies, feed, screen, line: () => line(screen.root) };
  }

  it.each<[string, Partial<ExchangeStatus>, string, string]>([
    ['paper, ignoring the key it does not need', {}, 'Paper exchange · balance $1,000.00 · synced 3s ago', 'text-positive'],
    ['before the first sync', { last_sync: null, balance: null }, 'Paper exchange · not synced yet', 'text-warning'],
    [
      'a closed exchange',
      { exchange_trading: false },
      'Paper exchange · balance $1,000.00 · synced 3s ago · the exchange is not trading now',
      'text-warning',
    ],
    ['the last error when not connected', { connected: false, last_error: 'connection refused' }, 'Paper exchange · connection refused', 'text-negative'],
    [
      'the missing key file rather than the error it causes',
      { environment: 'demo', key_id_set: true, connected: false, last_error: 'cannot sign requests' },
      `Demo exchange · ${KEY_MISSING}`,
      'text-negative',
    ],
    ['a missing key id', { environment: 'demo', ...keyed, key_id_set: false }, `Demo exchange · ${KEY_ID}`, 'text-negative'],
    ['both key problems at once', { environment: 'production', live: true }, `Live exchange · ${KEY_ID} · ${KEY_MISSING}`, 'text-negative'],
    ['production without live trading', { environment: 'production', trading_enabled: false, ...keyed }, `Live exchange · ${ORDERS_OFF}`, 'text-warning'],
    [
      'live trading in order',
      { environment: 'production', live: true, ...keyed, balance: 12345.6 },
      'Live exchange · balance $12,345.60 · synced 3s ago',
      'text-positive',
    ],
    [
      'no exchange, with no key, no sync and no error to tell',
      { environment: 'none', trading_enabled: false, connected: false, last_sync: null, balance: null, exchange_trading: null, key_problem: null },
      'No exchange: this engine serves its store only (exchange = "none")',
      'text-muted',
    ],
  ])('states %s', async (_, over, text, tone) => {
    const { line } = await open(() => exchangeStatus(over));
    expect(line().textContent).toBe(text);
    expect(line().className).toContain(tone);
  });

  it('counts the sync age up and reads the line again on a balance event and every 10 s', async () => {
    let reply = exchangeStatus();
    const { spies, feed, line } = await open(() => reply);
    await advance(5000);
    expect(line().textContent).toBe('Paper exchange · balance $1,000.00 · synced 8s ago');
    expect(spies.getExchangeStatus).toHaveBeenCalledTimes(1);

    reply = exchangeStatus({ balance: 990.5, last_sync: '2026-12-15T09:00:08Z' });
    feed.send('BalanceUpdated', { balance: 990.5, portfolio_value: 990.5 });
    await advance(100);
    expect(line().textContent).toBe('Paper exchange · balance $990.50 · synced 0s ago');

    // A failed sync sends no event: the timed read finds it.
    reply = exchangeStatus({ balance: 990.5, last_sync: '2026-12-15T09:00:08Z', connected: false, last_error: 'timed out' });
    await advance(4899);
    expect(line().textContent).toBe('Paper exchange · balance $990.50 · synced 4s ago');
    await advance(1);
    expect(line().textContent).toBe('Paper exchange · timed out');
    expect(spies.getExchangeStatus).toHaveBeenCalledTimes(3);

    // Back in order; at 09:01:10 the age is in whole minutes.
    reply = exchangeStatus();
    await advance(57_000);
    expect(line().textContent).toBe('Paper exchange · balance $1,000.00 · synced 1m ago');
  });

  it('reads the line again once a key id is saved', async () => {
    keyRoute({ POST: JSON.stringify({ ok: true, data: { api_key_id: 'id-1', has_private_key: true }, error: null }) });
    let saved = false;
    const { spies, screen, line } = await open(() => exchangeStatus({ environment: 'demo', ...keyed, key_id_set: saved }));
    expect(line().textContent).toBe(`Demo exchange · ${KEY_ID}`);
    type(input(screen.root, 'API Key ID'), 'id-1');
    saved = true;
    click(button(screen.root, 'Update API Key'));
    await advance(0);
    expect(spies.getExchangeStatus).toHaveBeenCalledTimes(2);
    expect(line().textContent).toBe('Demo exchange · balance $1,000.00 · synced 3s ago');
  });

  it('does not read it again after a refused save', async () => {
    keyRoute({ POST: JSON.stringify({ ok: false, data: null, error: 'API Key ID cannot be empty' }) });
    const { spies, screen } = await open(() => exchangeStatus());
    type(input(screen.root, 'API Key ID'), ' ');
    click(button(screen.root, 'Update API Key'));
    await advance(0);
    expect(screen.text()).toContain('API Key ID cannot be empty');
    expect(spies.getExchangeStatus).toHaveBeenCalledTimes(1);
  });

  it('names the one key path in its hint (the status line names the whole one), and says so when the route fails', async () => {
    let reply: unknown = exchangeStatus();
    const { screen, line } = await open(() => reply);
    expect(screen.text()).toContain('RSA private key file at keys/kalshi-private.pem');
    expect(screen.text()).not.toContain(`RSA private key file at ${KEY_FILE}`);

    reply = new Error('Authentication required');
    await advance(10_000);
    expect(line().textContent).toBe('Exchange status unavailable: Authentication required');
    expect(line().className).toContain('text-negative');
  });

  it('says it is checking before the route answers', async () => {
    mockApi({ getConfig: config, getExchangeStatus: () => new Promise(() => {}) });
    const screen = mount(<Settings />);
    await flush();
    expect(line(screen.root).textContent).toBe('Checking the exchange...');
    expect(screen.text()).toContain('RSA private key file at keys/kalshi-private.pem');
  });
});
