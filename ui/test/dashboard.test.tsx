import { beforeEach, describe, expect, it, vi } from 'vitest';

import type { DashboardData, ExchangeStatus, WeatherAnalysis } from '../src/api/types';
import { cumulative, Dashboard } from '../src/screens/Dashboard';
import { advance, button, click, exchangeStatus, flush, mockApi, mount } from './support';

// The test page has no canvas: a stand-in records what each chart is given.
const charts = vi.hoisted(() => ({ made: 0, shown: [] as { labels: string[]; series: { label: string; values: number[] }[] }[] }));
vi.mock('../src/components/Chart', async () => {
  const { useEffect } = await import('preact/hooks');
  return {
    Chart: (props: (typeof charts.shown)[number]) => {
      useEffect(() => void charts.made++, []);
      charts.shown.push(props);
      return null;
    },
  };
});

function dashboard(over: Partial<DashboardData['portfolio']> = {}, rest: Partial<DashboardData> = {}): DashboardData {
  return {
    portfolio: {
      balance: 1200,
      portfolio_value: 1300,
      open_positions: [],
      daily_pnl: 12.5,
      total_pnl: 40,
      win_rate: 0.6,
      total_trades: 10,
      wins: 6,
      losses: 4,
      ...over,
    },
    engine_status: { running: true, version: '7.0.0', uptime_seconds: 3725, active_scanners: ['weather'], last_scan: null, next_scan: null },
    daily_stats: [],
    recent_trades: [],
    active_signals: [],
    ...rest,
  };
}

const position = { ticker: 'KXHIGHNY-T45', title: '', category: 'weather', side: 'yes', count: 4, avg_price: 0.4, current_price: 0.55, unrealized_pnl: 0.6 };
const scanners = { scanners: [{ name: 'weather', enabled: true, last_run: null }, { name: 'political', enabled: false, last_run: null }] };

function open(replies: Parameters<typeof mockApi>[0] = {}) {
  localStorage.setItem('tour_complete', 'true');
  const spies = mockApi({ getDashboard: dashboard(), getWeatherAnalysis: null, getScannerStatus: scanners, ...replies });
  return { spies, screen: mount(<Dashboard />) };
}

beforeEach(() => {
  mockApi({ getExchangeStatus: exchangeStatus() });
});

const card = (root: HTMLElement, label: string) =>
  [...root.querySelectorAll('section')].find((s) => s.textContent?.toUpperCase().includes(label.toUpperCase()))!;

describe('Dashboard cards', () => {
  it('shows "N/A" and "No settled trades yet" without trades', async () => {
    const { screen } = open({ getDashboard: dashboard({ total_trades: 0, wins: 0, losses: 0, win_rate: 0 }) });
    await flush();
    expect(card(screen.root, 'Win Rate').textContent).toContain('N/A');
    expect(card(screen.root, 'Win Rate').textContent).toContain('No settled trades yet');
  });

  it('shows a daily loss as "$-3.50" in red with 📉', async () => {
    const { screen } = open({ getDashboard: dashboard({ daily_pnl: -3.5 }) });
    await flush();
    const daily = card(screen.root, 'Daily P&L');
    expect(daily.textContent).toContain('📉');
    expect(daily.textContent).toContain('$-3.50');
    expect(daily.querySelector('.font-mono')!.className).toContain('text-negative');
  });

  it.each([
    [[position], '1 open position', '1 position · value $2.20'],
    [[], null, '0 positions · value $0.00'],
    [[position, { ...position, ticker: 'B' }], '2 open positions', '2 positions · value $4.40'],
  ])('counts positions on the card and in the panel', async (positions, onCard, inPanel) => {
    const { screen } = open({ getDashboard: dashboard({ open_positions: positions }) });
    await flush();
    const value = card(screen.root, 'Portfolio Value').textContent!;
    if (onCard) expect(value).toContain(onCard);
    else expect(value).not.toContain('position');
    expect(screen.text()).toContain(inPanel);
  });

  it('shows the engine header with uptime and scanner tags', async () => {
    const { screen } = open();
    await flush();
    expect(screen.text()).toContain('v7.0.0 · Up 1h 2m');
  });
});

describe('Dashboard environment pill', () => {
  // The only element of the header with a tooltip.
  const pill = (root: HTMLElement) => root.querySelector<HTMLElement>('header [title]');

  it.each<[string, string, Partial<ExchangeStatus>, string]>([
    ['paper', 'PAPER', { environment: 'paper' }, 'text-info'],
    ['demo', 'DEMO', { environment: 'demo' }, 'text-warning'],
    ['production with live trading', 'LIVE', { environment: 'production', live: true }, 'text-negative'],
    ['production without it', 'LIVE · ORDERS OFF', { environment: 'production', live: false, trading_enabled: false }, 'text-warning'],
    ['no exchange', 'NO EXCHANGE', { environment: 'none', trading_enabled: false, connected: false }, 'text-muted'],
  ])('%s shows %s', async (_, word, over, tone) => {
    const { screen } = open({ getExchangeStatus: exchangeStatus(over) });
    await flush();
    expect(pill(screen.root)!.textContent).toBe(word);
    expect(pill(screen.root)!.className).toContain(tone);
  });

  it('shows no pill when the route fails, also after it once answered, and keeps the rest of the header', async () => {
    vi.useFakeTimers();
    let fail = false;
    const { screen } = open({ getExchangeStatus: () => (fail ? new Error('Authentication required') : exchangeStatus({ environment: 'demo' })) });
    await advance(0);
    expect(pill(screen.root)!.textContent).toBe('DEMO');
    fail = true;
    await advance(5000);
    expect(pill(screen.root)).toBeNull();
    expect(screen.text()).toContain('v7.0.0 · Up 1h 2m');
    expect(screen.root.querySelector('[role="alert"]')).toBeNull();
  });
});

describe('Dashboard engine notices', () => {
  const boxes = (root: HTMLElement) =>
    [...root.querySelectorAll<HTMLElement>('[role="alert"], [role="status"]')].map((b) => [b.className, b.textContent ?? '']);

  it('says why orders are held back, a ledger mismatch, each failed scan and the categories nobody scans', async () => {
    const { screen } = open({
      getExchangeStatus: exchangeStatus({
        trading_state: 'halted',
        orders_held_because: 'Market data is stale: Weather markets were never read',
        ledger_mismatch: 'order o-1 of KXA-1 has the id of trade 7 of another market (KXB-1)',
        scanners: [
          { category: 'weather', has_scanner: true, last_run: null, last_error: 'markets of KXHIGHNY: timed out' },
          { category: 'political', has_scanner: false, last_run: '2026-12-15T09:00:00Z', last_error: null },
          { category: 'mlb', has_scanner: false, last_run: '2026-12-15T09:00:00Z', last_error: null },
        ],
      }),
    });
    await flush();
    const shown = boxes(screen.root);
    expect(shown.map(([, text]) => text)).toEqual([
      'Orders held back: Market data is stale: Weather markets were never read',
      'Ledger mismatch: order o-1 of KXA-1 has the id of trade 7 of another market (KXB-1)',
      'Weather scan failed: markets of KXHIGHNY: timed out',
      'No scanner runs for Political, MLB yet: their markets are synced, but no signals are proposed',
    ]);
    expect(shown[0][0]).toContain('text-negative');
    expect(shown[2][0]).toContain('text-warning');
  });

  it('shows a pause in amber, and nothing when all is well', async () => {
    const { screen } = open({
      getExchangeStatus: exchangeStatus({ trading_state: 'reducing', orders_held_because: 'The engine is paused: resume it' }),
    });
    await flush();
    expect(boxes(screen.root)).toEqual([[expect.stringContaining('text-warning'), 'Orders held back: The engine is paused: resume it']]);
    const calm = open({ getExchangeStatus: exchangeStatus() });
    await flush();
    expect(boxes(calm.screen.root)).toEqual([]);
  });
});

describe('Dashboard panels', () => {
  it('shows at most 8 cities with signals', async () => {
    const cities = Array.from({ length: 10 }, (_, i) => ({ key: `c${i}`, name: `City ${i}`, signals_generated: 1, markets: [] }));
    const weather: WeatherAnalysis = { scanned_at: '2026-12-15T09:00:00Z', cities, total_markets_scanned: 30, total_signals: 10, total_markets_skipped: 20 };
    const { screen } = open({ getWeatherAnalysis: weather });
    await flush();
    expect(screen.root.querySelectorAll('[data-testid="signal-city"]')).toHaveLength(8);
  });

  it('hides the weather panel when its request fails and keeps the scanners when theirs fails', async () => {
    vi.useFakeTimers();
    let fail = false;
    const weather: WeatherAnalysis = { scanned_at: '', cities: [] };
    open({
      getWeatherAnalysis: () => (fail ? new Error('down') : weather),
      getScannerStatus: () => (fail ? new Error('down') : scanners),
    });
    await advance(0);
    expect(document.body.textContent).toContain('Awaiting first scan...');
    fail = true;
    await advance(5000);
    expect(document.body.textContent).not.toContain('Weather Intelligence');
    expect(document.body.textContent).toContain('waiting for first scan...');
    expect(document.body.textContent).toContain('disabled');
    expect(document.querySelector('[role="alert"]')).toBeNull();
  });

  it('keeps the data under the error banner when the dashboard fails', async () => {
    vi.useFakeTimers();
    let fail = false;
    open({ getDashboard: () => (fail ? new Error('') : dashboard()) });
    await advance(0);
    fail = true;
    await advance(5000);
    expect(document.querySelector('[role="alert"]')!.textContent).toBe('Failed to load dashboard');
    expect(document.body.textContent).toContain('$1,200.00');
  });

  it('turns a scanner off and refreshes', async () => {
    const { spies, screen } = open({ toggleScanner: { name: 'weather', enabled: false } });
    await flush();
    click(screen.root.querySelector<HTMLInputElement>('input[name="scanner-weather"]')!);
    await flush();
    expect(spies.toggleScanner).toHaveBeenCalledWith('weather', false);
    expect(spies.getDashboard).toHaveBeenCalledTimes(2);
  });

  it('starts every auto-bet switch on at each opening', async () => {
    const first = open({ toggleAutoBet: new Error('refused') });
    await flush();
    const political = () => document.querySelector<HTMLInputElement>('input[name="auto-bet-political"]')!;
    click(political());
    expect(first.spies.toggleAutoBet).toHaveBeenCalledWith('political', false);
    expect(political().checked).toBe(false);
    expect(first.screen.text()).toContain('signals only, no bets');
    first.screen.unmount();
    open();
    await flush();
    expect(political().checked).toBe(true);
  });
});

describe('Dashboard charts', () => {
  it('accumulates from the oldest day, rounding each point', () => {
    const day = (date: string, pnl: number) => ({ date, pnl, wins: 1, losses: 0, trades: 1 });
    expect(cumulative([day('2026-12-14', 1.004), day('2026-12-15', 1.004)])).toEqual([1.0, 2.01]);
  });

  it('draws the days oldest first, labelled without the year, and updates in place', async () => {
    vi.useFakeTimers();
    const stats = [
      { date: '2026-12-15', pnl: 1.004, wins: 3, losses: 1, trades: 4 },
      { date: '2026-12-14', pnl: 1.004, wins: 2, losses: 2, trades: 4 },
    ];
    charts.made = 0;
    open({ getDashboard: dashboard({}, { daily_stats: stats }) });
    await advance(0);
    const [pnl, trades] = charts.shown.slice(-2);
    expect(pnl.labels).toEqual(['12-14', '12-15']);
    expect(pnl.series).toEqual([{ label: 'Cumulative P&L', color: 'var(--color-accent)', values: [1.0, 2.01] }]);
    expect(trades.series.map((s) => [s.label, s.values])).toEqual([
      ['Wins', [2, 3]],
      ['Losses', [2, 1]],
    ]);
    await advance(5000);
    // A refresh gives the same charts new data; neither is made again.
    expect(charts.made).toBe(2);
  });

  it('shows the empty chart panels without history', async () => {
    const { screen } = open();
    await flush();
    expect(screen.text()).toContain('P&L chart populates as trades settle');
    expect(screen.text()).toContain('Trade chart populates as trades execute');
  });
});

describe('Dashboard tour', () => {
  it('walks four steps and stores tour_complete at the end', async () => {
    mockApi({ getDashboard: dashboard(), getWeatherAnalysis: null, getScannerStatus: scanners });
    const screen = mount(<Dashboard />);
    await flush();
    const dialog = () => screen.root.querySelector('[role="dialog"]');
    expect(dialog()!.textContent).toContain('Your portfolio at a glance');
    for (let i = 0; i < 3; i++) click(button(screen.root, 'Next'));
    expect(dialog()!.textContent).toContain('Fine-tune scanners');
    expect(localStorage.getItem('tour_complete')).toBeNull();
    click(button(screen.root, 'Done'));
    expect(dialog()).toBeNull();
    expect(localStorage.getItem('tour_complete')).toBe('true');
  });

  it('is skipped for good with "Skip tour"', async () => {
    mockApi({ getDashboard: dashboard(), getWeatherAnalysis: null, getScannerStatus: scanners });
    const screen = mount(<Dashboard />);
    await flush();
    click(button(screen.root, 'Skip tour'));
    expect(localStorage.getItem('tour_complete')).toBe('true');
    screen.unmount();
    const again = mount(<Dashboard />);
    await flush();
    expect(again.root.querySelector('[role="dialog"]')).toBeNull();
  });
});
