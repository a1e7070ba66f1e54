import { describe, expect, it, vi } from 'vitest';

import type { Market, NhlGame, PoliticalPost, PoliticalSentiment } from '../src/api/types';
import { Markets } from '../src/screens/Markets';
import { advance, button, click, flush, mockApi, mount } from './support';

// Close and start times are shown in local time; pin it.
process.env.TZ = 'UTC';

const GREEN = 'text-positive';
const RED = 'text-negative';
const ORANGE = 'text-nhl';
const GREY = 'text-muted';
const AMBER = 'text-warning';

function market(over: Partial<Market> = {}): Market {
  return {
    ticker: 'KXMLBGAME-27JAN03CHCPHI-16',
    title: 'CHC vs PHI winner',
    series_ticker: 'KXMLBGAME',
    category: 'mlb',
    yes_price: 0.456,
    no_price: 0.544,
    volume: 248710,
    open_interest: 535,
    close_time: '2027-01-03T20:33:00Z',
    result: null,
    last_updated: '2026-12-15T08:50:35Z',
    ...over,
  };
}

function post(over: Partial<PoliticalPost> = {}): PoliticalPost {
  return {
    content: 'The president signs an order',
    author: 'Capitol Desk',
    sentiment: -0.8,
    impact: 2.96,
    created_at: '2026-12-15T04:34:27Z',
    ...over,
  };
}

function topic(over: Partial<PoliticalSentiment>): PoliticalSentiment {
  return { topic: 'POTUS', post_count: 51, avg_sentiment: 0, avg_impact: 1.43, trend: 'neutral', top_posts: [], ...over };
}

function game(over: Partial<NhlGame> = {}): NhlGame {
  return {
    away_team: 'MTL',
    home_team: 'VGK',
    start_time: '2026-12-15T19:05:00Z',
    projected_total: 6.08,
    away_gf_avg: 3.14,
    home_gf_avg: 2.9,
    market_count: 3,
    ...over,
  };
}

const openTab = (root: HTMLElement, label: string) => click(button(root, label));
const scanButton = (root: HTMLElement) => root.querySelector('header button') as HTMLButtonElement;
const cells = (row: Element) => [...row.querySelectorAll('td')];
const heads = (root: HTMLElement) => [...root.querySelectorAll('th')].map((th) => th.textContent);

async function open(tab?: string) {
  const screen = mount(<Markets />);
  await flush();
  if (tab) {
    openTab(screen.root, tab);
    await flush();
  }
  return screen;
}

describe('Markets tabs', () => {
  it('shows every market of the All tab with its category, cents, grouped counts and close time', async () => {
    const spies = mockApi({
      getMarkets: { markets: [market(), market({ ticker: 'KXSCOTUS-1', category: 'political', close_time: 'soon' })], total: 1234 },
    });
    const screen = await open();
    expect(spies.getMarkets).toHaveBeenCalledWith();
    expect(screen.text()).toContain('1234 markets tracked');
    expect(heads(screen.root)).toEqual(['Ticker', 'Title', 'Cat', 'Yes', 'No', 'Vol', 'OI', 'Closes']);
    const [first, second] = screen.root.querySelectorAll('tbody tr');
    const row = cells(first);
    expect(row.map((td) => td.textContent)).toEqual([
      'KXMLBGAME-27JAN03CHCPHI-16',
      'CHC vs PHI winner',
      'mlb',
      '46¢',
      '54¢',
      '248,710',
      '535',
      'Jan 3, 8:33 PM',
    ]);
    // MLB has its own colour on this screen, unlike the review screens.
    expect(row[2].querySelector('span')!.className).toContain(RED);
    expect(row[3].className).toContain(GREEN);
    expect(row[4].className).toContain(RED);
    // A close time that is not a time is shown as sent.
    expect(cells(second)[7].textContent).toBe('soon');
  });

  it.each([
    [
      '📊 All Markets',
      'getMarkets',
      { markets: [], total: 0 },
      'No cached markets',
      'Markets populate after the engine runs its first scan',
    ],
    ['🌡️ Weather', 'getWeatherData', { forecasts: [] }, 'No weather data yet', 'Forecasts appear after the weather scanner runs'],
    [
      '🏛️ Political',
      'getPoliticalData',
      { sentiments: [], recent_posts: [] },
      'No political sentiment data yet',
      'Data appears after the political scanner processes posts',
    ],
    ['🏒 NHL', 'getNhlData', { games: [], markets: [] }, 'No NHL data yet', 'NHL games and markets appear after the NHL scanner runs'],
  ] as const)('%s loads through %s and shows its empty panel', async (label, operation, reply, message, hint) => {
    const spies = mockApi({ getMarkets: { markets: [market()], total: 1 }, [operation]: reply });
    const screen = await open(label);
    expect(spies[operation]).toHaveBeenCalled();
    expect(screen.text()).toContain(message);
    expect(screen.text()).toContain(hint);
    expect(screen.root.querySelector('table')).toBeNull();
  });

  it('loads MLB markets by category; both the empty view and the table link to the full MLB page', async () => {
    let mlb: Market[] = [];
    const spies = mockApi({ getMarkets: (): unknown => ({ markets: mlb, total: mlb.length }) });
    const screen = await open('⚾ MLB');
    expect(spies.getMarkets).toHaveBeenLastCalledWith('mlb');
    expect(screen.text()).toContain('No MLB markets yet');
    expect(screen.text()).toContain('MLB markets appear after the MLB scanner runs');
    const empty = screen.root.querySelector('a')!;
    expect(empty.textContent).toBe('→ Go to full MLB Dashboard for games, bullpen, and signals');
    expect(empty.getAttribute('href')).toBe('/mlb');

    mlb = [market()];
    openTab(screen.root, '📊 All Markets');
    openTab(screen.root, '⚾ MLB');
    await flush();
    expect(screen.text()).toContain('MLB Markets');
    const full = screen.root.querySelector('a')!;
    expect(full.textContent).toBe('Full MLB Dashboard →');
    expect(full.getAttribute('href')).toBe('/mlb');
    expect(heads(screen.root)).toEqual(['Ticker', 'Title', 'Yes', 'No', 'Volume', 'OI', 'Closes']);
    expect(cells(screen.root.querySelector('tbody tr')!)[2].className).toContain(RED);
  });

  it('shows a weather card per forecast', async () => {
    mockApi({
      getMarkets: { markets: [], total: 0 },
      getWeatherData: {
        forecasts: [
          {
            city: 'Atlanta',
            city_key: 'atl',
            date: '2026-12-15',
            high_temp: 53.9,
            low_temp: 36.7,
            ensemble_mean: 54.14,
            ensemble_std: 1.96,
            fetched_at: '2026-12-15T07:47:51Z',
          },
        ],
      },
    });
    const screen = await open('🌡️ Weather');
    const text = screen.text();
    for (const part of ['Atlanta', '2026-12-15', '54°', 'Low: 37°', 'Ensemble Mean54.1°', 'Std Dev±2.0°']) {
      expect(text).toContain(part);
    }
  });

  it('colours each topic by its trend and sentiment, and lists the first 10 recent posts', async () => {
    const recent = Array.from({ length: 12 }, (_, i) =>
      post({ content: `post ${i + 1}`, author: 'Court Notes', impact: 3, sentiment: -0.8 }),
    );
    mockApi({
      getMarkets: { markets: [], total: 0 },
      getPoliticalData: {
        sentiments: [
          topic({ topic: 'POTUS', trend: 'bullish', avg_sentiment: 0.25, top_posts: [post()] }),
          topic({ topic: 'SCOTUS', trend: 'bearish', avg_sentiment: -0.5 }),
          topic({ topic: 'CONGRESS', trend: 'neutral', avg_sentiment: 0 }),
          topic({ topic: 'FED', trend: 'sideways', avg_sentiment: 0 }),
        ],
        recent_posts: recent,
      },
    });
    const screen = await open('🏛️ Political');
    const card = (name: string) => [...screen.root.querySelectorAll('h3')].find((h) => h.textContent === name)!.closest('section')!;

    for (const [name, arrow, arrowTone, sentiment, sentimentTone] of [
      ['POTUS', '↑', GREEN, '0.25', GREEN],
      ['SCOTUS', '↓', RED, '-0.50', RED],
      ['CONGRESS', '→', GREY, '0.00', GREY],
      ['FED', '→', GREY, '0.00', GREY],
    ]) {
      const c = card(name);
      const shownArrow = c.querySelector('h3 + span')!;
      expect([name, shownArrow.textContent, shownArrow.className.includes(arrowTone)]).toEqual([name, arrow, true]);
      const figure = [...c.querySelectorAll('.font-mono')];
      expect(figure.map((f) => f.textContent)).toEqual(['51', sentiment, '1.4']);
      expect(figure[1].className).toContain(sentimentTone);
      expect(figure[2].className).toContain(AMBER);
    }

    const top = card('POTUS').querySelector('p.truncate')!;
    expect(top.textContent).toBe('@Capitol Desk: The president signs an order');
    expect(top.getAttribute('title')).toBe('The president signs an order');
    expect(card('SCOTUS').querySelector('p.truncate')).toBeNull();

    expect(screen.text()).toContain('Recent High-Impact Posts');
    const items = [...screen.root.querySelectorAll('li')];
    expect(items).toHaveLength(10);
    expect(items[0].textContent).toBe('post 1@Court Notes · Impact: 3.0 · Sent: -0.80');
    expect(screen.text()).not.toContain('post 11');
  });

  it('shows only the games of an NHL record without markets', async () => {
    mockApi({
      getMarkets: { markets: [], total: 0 },
      getNhlData: { games: [game(), game({ away_team: 'TOR', home_team: 'COL', market_count: 0 })], markets: [] },
    });
    const screen = await open('🏒 NHL');
    const text = screen.text();
    expect(text).toContain("Today's Games");
    expect(text).not.toContain('NHL Markets');
    expect(screen.root.querySelector('table')).toBeNull();
    const [first, second] = [...screen.root.querySelectorAll('h3 ~ div > section')];
    expect(first.textContent).toBe('MTL @ VGK7:05 PMProjected Total6.1Away GF/G3.1Home GF/G2.93 markets tracked');
    expect(first.querySelector(`.${CSS.escape(ORANGE)}`)!.textContent).toBe('6.1');
    expect(second.textContent).not.toContain('markets tracked');
  });

  it('shows NHL markets with orange yes prices after the games', async () => {
    mockApi({ getMarkets: { markets: [], total: 0 }, getNhlData: { games: [game()], markets: [market({ category: 'nhl' })] } });
    const screen = await open('🏒 NHL');
    expect(screen.text()).toMatch(/Today's Games.*NHL Markets/);
    expect(heads(screen.root)).toEqual(['Ticker', 'Title', 'Yes', 'No', 'Volume', 'OI', 'Closes']);
    const row = cells(screen.root.querySelector('tbody tr')!);
    expect(row[2].textContent).toBe('46¢');
    expect(row[2].className).toContain(ORANGE);
  });

  it('underlines the chosen tab only', async () => {
    mockApi({ getMarkets: { markets: [], total: 0 }, getNhlData: { games: [], markets: [] } });
    const screen = await open('🏒 NHL');
    const chosen = [...screen.root.querySelectorAll('nav button')].filter((b) => b.className.includes('border-accent'));
    expect(chosen.map((b) => b.textContent)).toEqual(['🏒 NHL']);
  });
});

describe('Markets scan', () => {
  it.each([
    ['📊 All Markets', 'Scan All', null, 'getMarkets'],
    ['🏒 NHL', 'Scan NHL', 'nhl', 'getNhlData'],
  ] as const)('on %s sends %s with scanner %s and reloads the tab 2 s after success', async (tab, label, scanner, load) => {
    vi.useFakeTimers();
    let answer: (value: unknown) => void = () => {};
    const spies = mockApi({
      getMarkets: { markets: [], total: 0 },
      getNhlData: { games: [], markets: [] },
      triggerScan: () => new Promise((r) => (answer = r)),
    });
    const screen = mount(<Markets />);
    await advance(0);
    openTab(screen.root, tab);
    await advance(0);
    const scan = scanButton(screen.root);
    expect(scan.textContent).toBe(`⟳${label}`);

    click(scan);
    expect(spies.triggerScan).toHaveBeenCalledWith(scanner);
    expect(scan.textContent).toBe('⟳Scanning...');
    expect(scan.disabled).toBe(true);
    expect(scan.querySelector('span')!.className).toContain('animate-spin');

    answer({ message: `Scan triggered for '${scanner ?? 'all'}'`, scanner: scanner ?? 'all' });
    await advance(0);
    expect(screen.root.querySelector('[role="status"]')!.textContent).toContain(`✅ Scan triggered for '${scanner ?? 'all'}'`);
    expect(scan.disabled).toBe(false);
    expect(scan.textContent).toBe(`⟳${label}`);
    expect(scan.querySelector('span')!.className).not.toContain('animate-spin');

    const before = spies[load].mock.calls.length;
    await advance(1999);
    expect(spies[load]).toHaveBeenCalledTimes(before);
    await advance(1);
    expect(spies[load]).toHaveBeenCalledTimes(before + 1);
  });

  it.each([
    [new Error(''), '❌ Scan failed'],
    [new Error('No active listeners for scan events'), '❌ No active listeners for scan events'],
  ])('a failed scan shows a red banner and does not reload (%s)', async (failure, shown) => {
    vi.useFakeTimers();
    const spies = mockApi({ getMarkets: { markets: [], total: 0 }, triggerScan: failure });
    const screen = mount(<Markets />);
    await advance(0);
    click(scanButton(screen.root));
    await advance(0);
    const banner = screen.root.querySelector('[role="alert"]')!;
    expect(banner.textContent).toContain(shown);
    await advance(2000);
    expect(spies.getMarkets).toHaveBeenCalledTimes(1);
    click(banner.querySelector('button')!);
    expect(screen.root.querySelector('[role="alert"]')).toBeNull();
  });

  it('drops the pending reload when the screen closes', async () => {
    vi.useFakeTimers();
    const spies = mockApi({ getMarkets: { markets: [], total: 0 }, triggerScan: { message: "Scan triggered for 'all'", scanner: 'all' } });
    const screen = mount(<Markets />);
    await advance(0);
    click(scanButton(screen.root));
    await advance(0);
    screen.unmount();
    await advance(60_000);
    expect(spies.getMarkets).toHaveBeenCalledTimes(1);
  });
});

describe('Markets refresh', () => {
  it('refreshes only the chosen tab every 15 s, restarting on a tab change, until closed', async () => {
    vi.useFakeTimers();
    const spies = mockApi({ getMarkets: { markets: [], total: 0 }, getWeatherData: { forecasts: [] } });
    const screen = mount(<Markets />);
    await advance(0);
    await advance(10_000);
    openTab(screen.root, '🌡️ Weather');
    await advance(0);
    expect([spies.getMarkets.mock.calls.length, spies.getWeatherData.mock.calls.length]).toEqual([1, 1]);
    await advance(14_999);
    expect([spies.getMarkets.mock.calls.length, spies.getWeatherData.mock.calls.length]).toEqual([1, 1]);
    await advance(1);
    expect([spies.getMarkets.mock.calls.length, spies.getWeatherData.mock.calls.length]).toEqual([1, 2]);
    screen.unmount();
    await advance(60_000);
    expect([spies.getMarkets.mock.calls.length, spies.getWeatherData.mock.calls.length]).toEqual([1, 2]);
  });

  it('shows the loading panel on timed refreshes too', async () => {
    vi.useFakeTimers();
    let answer: (value: unknown) => void = () => {};
    let calls = 0;
    mockApi({ getMarkets: () => (++calls === 1 ? { markets: [market()], total: 1 } : new Promise((r) => (answer = r))) });
    const screen = mount(<Markets />);
    expect(screen.text()).toContain('Loading All Markets...');
    await advance(0);
    expect(screen.text()).toContain('CHC vs PHI winner');
    await advance(15_000);
    expect(screen.text()).toContain('Loading All Markets...');
    expect(screen.text()).not.toContain('CHC vs PHI winner');
    answer({ markets: [market()], total: 1 });
    await advance(0);
    expect(screen.text()).toContain('CHC vs PHI winner');
  });

  it.each([
    [new Error(''), 'Failed to load data'],
    [new Error('database is locked'), 'database is locked'],
  ])("a failed load shows the error over the tab's own previous data (%s)", async (failure, shown) => {
    let calls = 0;
    mockApi({
      getMarkets: () => (++calls === 1 ? { markets: [market()], total: 1 } : failure),
      getWeatherData: { forecasts: [] },
    });
    const screen = await open('🌡️ Weather');
    openTab(screen.root, '📊 All Markets');
    expect(screen.text()).toContain('Loading All Markets...');
    await flush();
    expect(screen.root.querySelector('[role="alert"]')!.textContent).toBe(shown);
    expect(screen.text()).toContain('1 markets tracked');
    expect(screen.text()).toContain('CHC vs PHI winner');
  });

  it('shows nothing but the error on the Political tab until its data has loaded', async () => {
    mockApi({ getMarkets: { markets: [], total: 0 }, getPoliticalData: new Error('') });
    const screen = await open('🏛️ Political');
    expect(screen.root.querySelector('[role="alert"]')!.textContent).toBe('Failed to load data');
    expect(screen.root.querySelectorAll('section')).toHaveLength(0);
  });
});
