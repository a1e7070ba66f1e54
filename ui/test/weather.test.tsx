import { beforeEach, describe, expect, it, vi } from 'vitest';

import type {
  ForecastSource,
  NoaaStatus,
  NoaaSummary,
  ReliabilityBin,
  WeatherAnalysis,
  WeatherCalibration,
  WeatherCity,
  WeatherMarket,
} from '../src/api/types';
import { Weather } from '../src/screens/Weather';
import { barWidth, distribution } from '../src/screens/weatherRules';
import { advance, button, click, flush, mockApi, mount } from './support';

const GREEN = 'text-positive';
const GREY = 'text-muted';
const AMBER = 'text-warning';

function market(ticker: string, over: Partial<WeatherMarket> = {}): WeatherMarket {
  return {
    ticker,
    threshold: 72,
    market_price: 0.126,
    volume: 35105,
    our_prob: 0.426,
    edge: 0.136,
    side: 'YES',
    confidence: 0.82,
    reason: 'Forecast mean 70.00°F against a 72°F threshold',
    decision: 'Signal',
    ...over,
  };
}

function city(name: string, markets: WeatherMarket[], over: Partial<WeatherCity> = {}): WeatherCity {
  return {
    key: name.toLowerCase(),
    name,
    signals_generated: markets.filter((m) => m.decision === 'Signal').length,
    forecast: { ensemble_mean: 70, ensemble_std: 2, source_count: 1, sources: [{ name: 'NWS', high_temp: 70, weight: 0.35 }] },
    markets,
    ...over,
  };
}

function scan(cities: WeatherCity[], over: Partial<WeatherAnalysis> = {}): WeatherAnalysis {
  const count = cities.reduce((n, c) => n + (c.markets?.length ?? 0), 0);
  return { scanned_at: '2026-12-15T09:00:00Z', total_markets_scanned: count, total_signals: 0, total_markets_skipped: 0, cities, ...over };
}

function summary(observations: number, over: Partial<NoaaSummary> = {}): NoaaSummary {
  return {
    total_observations: observations,
    total_climatology_entries: 7320,
    cities_with_data: observations > 0 ? 20 : 0,
    configured_cities: 20,
    date_range: observations > 0 ? { first: '2024-12-15', last: '2026-12-14' } : { first: 'N/A', last: 'N/A' },
    ...over,
  };
}

const status = (overall: string, stations: NoaaStatus['stations'] = []): NoaaStatus => ({ overall: { status: overall }, stations });

// The calibration route is missing unless a test answers it: its panel is then left out.
beforeEach(() => {
  mockApi({ getWeatherCalibration: new Error('Not found') });
});

async function show(analysis: unknown, noaa: { summary?: unknown; status?: unknown; calibration?: unknown } = {}) {
  const spies = mockApi({
    getWeatherAnalysis: analysis,
    getNoaaSummary: noaa.summary ?? summary(0),
    getNoaaStatus: noaa.status ?? status('not_started'),
    ...(noaa.calibration === undefined ? {} : { getWeatherCalibration: noaa.calibration }),
  });
  const screen = mount(<Weather />);
  await flush();
  return { screen, spies };
}

// The row button of a city card or of the NOAA panel.
function rowButton(root: HTMLElement, text: string): HTMLButtonElement {
  const found = [...root.querySelectorAll('button')].find((b) => b.textContent?.includes(text));
  if (!found) throw new Error(`no row "${text}"`);
  return found;
}

function pipelineRow(root: HTMLElement, label: string) {
  const labelled = [...root.querySelectorAll('span')].find((s) => s.textContent === label);
  if (!labelled) return undefined;
  const [, track, count] = [...labelled.parentElement!.children] as HTMLElement[];
  return { count: count.textContent, width: (track.firstElementChild as HTMLElement).style.width, countClass: count.className };
}

function tableRow(root: HTMLElement, ticker: string) {
  const row = [...root.querySelectorAll('tr')].find((r) => r.cells[0]?.textContent === ticker);
  return row && [...row.cells];
}

const tickers = (root: HTMLElement) => [...root.querySelectorAll('tbody tr')].map((r) => (r as HTMLTableRowElement).cells[0].textContent);

// The distribution's ends: the first and last labels under its bar.
function ends(root: HTMLElement) {
  const caption = [...root.querySelectorAll('h3')].find((h) => h.textContent === 'Temperature Distribution');
  if (!caption) return undefined;
  const under = caption.parentElement!.lastElementChild!;
  return [under.firstElementChild!.textContent, under.lastElementChild!.textContent];
}

function tile(root: HTMLElement, label: string) {
  const labelled = [...root.querySelectorAll('span')].find((s) => s.textContent === label);
  return labelled?.closest('section')?.querySelector('.text-2xl')?.textContent;
}

describe('weather rules', () => {
  it.each([
    [0, 0, 0],
    [1, 0, 100],
    [0, 95, 0],
    [1, 200, 2],
    [3, 200, 2],
    [5, 200, 2.5],
    [50, 100, 50],
  ])('a count of %i out of %i fills %d %% of the track', (count, total, width) => {
    expect(barWidth(count, total)).toBe(width);
  });

  it.each([
    ['threshold, mean and spread only', [72], undefined, 61, 79],
    ['thresholds beyond the spread', [60, 80], undefined, 55, 85],
    ['a historical high below', [72], 60, 50, 79],
    ['a historical high above', [72], 85, 61, 95],
  ])('ends with %s', (_, thresholds, historical, lower, upper) => {
    const scale = distribution(thresholds, 70, 2, historical);
    expect([scale.lower, scale.upper]).toEqual([lower, upper]);
    expect([scale.at(lower), scale.at((lower + upper) / 2), scale.at(upper)]).toEqual([0, 50, 100]);
  });
});

describe('Weather screen', () => {
  it('shows the loading text until the first load ends', async () => {
    mockApi({ getWeatherAnalysis: () => new Promise(() => {}), getNoaaSummary: summary(0), getNoaaStatus: status('not_started') });
    const screen = mount(<Weather />);
    await flush();
    expect(screen.text()).toBe('Loading weather analysis...');
  });

  it.each([
    ['the default object', scan([], { scanned_at: null })],
    ['an empty scan time', scan([city('New York', [market('A')])], { scanned_at: '' })],
    ['a failed first request', new Error('Failed to parse weather analysis')],
  ])('shows "No weather scan yet" for %s', async (_, analysis) => {
    const { screen } = await show(analysis);
    expect(screen.text()).toContain('No weather scan yet');
    expect(screen.text()).toContain("The engine hasn't completed a weather scan. Wait for the next 15-minute cycle or trigger a manual scan.");
    expect(screen.text()).not.toContain('Decision Pipeline');
  });

  it('shows the totals in the four cards', async () => {
    const analysis = scan([city('New York', []), city('Chicago', [])], { total_markets_scanned: 1234, total_signals: 24, total_markets_skipped: 71 });
    const { screen } = await show(analysis);
    expect(tile(screen.root, 'Cities Scanned')).toBe('2');
    expect(tile(screen.root, 'Markets Analyzed')).toBe('1,234');
    expect(tile(screen.root, 'Signals Generated')).toBe('24');
    expect(tile(screen.root, 'Markets Skipped')).toBe('71');
  });

  describe('decisions', () => {
    const markets = [
      market('SIG'),
      market('OBJ', { decision: { SkipPriceBand: {} }, side: 'NO' }),
      market('TXT', { decision: 'SkipPriceBand' }),
      market('ODD', { decision: 'SkipWeather' }),
      market('NOE', { decision: { SkipNoEdge: {} }, side: 'NO' }),
    ];

    it('counts an object decision under its key and leaves unknown names out of the pipeline', async () => {
      const { screen } = await show(scan([city('New York', markets)]));
      expect(pipelineRow(screen.root, 'Total Markets')?.count).toBe('5');
      expect(pipelineRow(screen.root, '→ Outside Price Band')?.count).toBe('2');
      expect(pipelineRow(screen.root, '→ No Edge')?.count).toBe('1');
      expect(pipelineRow(screen.root, '✅ Signals')?.count).toBe('1');
      expect(pipelineRow(screen.root, '✅ Signals')?.countClass).toContain(GREEN);
      expect(pipelineRow(screen.root, '→ No Threshold')).toBeUndefined();
      expect(screen.text()).not.toContain('SkipWeather');
    });

    it.each([
      ['SIG', 'YES', GREEN],
      ['OBJ', 'PRICE BAND', AMBER],
      ['TXT', 'PRICE BAND', AMBER],
      ['NOE', 'NO EDGE', 'text-negative'],
      ['ODD', 'SkipWeather', GREY],
    ])('badges %s as "%s"', async (ticker, text, colour) => {
      const { screen } = await show(scan([city('New York', markets)]));
      click(rowButton(screen.root, 'New York'));
      const badge = tableRow(screen.root, ticker)![6].querySelector('span')!;
      expect(badge.textContent).toBe(text);
      expect(badge.className).toContain(colour);
    });

    it('shows a signal on the red of its side when it is not YES', async () => {
      const { screen } = await show(scan([city('New York', [market('S', { side: 'NO' })])]));
      click(rowButton(screen.root, 'New York'));
      expect(tableRow(screen.root, 'S')![6].querySelector('span')!.className).toContain('text-negative');
    });

    it('files object decisions under skipped, the text "Signal" alone under signals', async () => {
      const { screen } = await show(scan([city('New York', [...markets, market('OSG', { decision: { Signal: {} } })])]));
      click(rowButton(screen.root, 'New York'));
      expect(tickers(screen.root)).toEqual(['SIG', 'OBJ', 'TXT', 'ODD', 'NOE', 'OSG']);
      click(button(screen.root, 'Signals Only'));
      expect(tickers(screen.root)).toEqual(['SIG']);
      click(button(screen.root, 'Skipped Only'));
      expect(tickers(screen.root)).toEqual(['OBJ', 'TXT', 'ODD', 'NOE', 'OSG']);
    });

    it('says so when no market of the city passes the filter', async () => {
      const { screen } = await show(scan([city('New York', [market('OBJ', { decision: { SkipPriceBand: {} } })])]));
      click(rowButton(screen.root, 'New York'));
      click(button(screen.root, 'Signals Only'));
      expect(screen.text()).toContain('No markets match the current filter');
      expect(screen.root.querySelector('table')).toBeNull();
    });
  });

  it.each([
    ['no markets scanned', 0, '100%'],
    ['a tiny share', 200, '2%'],
  ])('measures the bars with %s', async (_, total, width) => {
    const { screen } = await show(scan([city('New York', [market('A', { decision: 'SkipNoEdge' })])], { total_markets_scanned: total }));
    expect(pipelineRow(screen.root, '→ No Edge')?.width).toBe(width);
    expect(pipelineRow(screen.root, '✅ Signals')).toEqual(expect.objectContaining({ count: '0', width: '0%' }));
  });

  it('shows each market figure in its own form and colours the edge green from 0.1', async () => {
    const markets = [
      market('TEN', { edge: 0.1, market_price: 0.5, our_prob: 0.07 }),
      market('LOW', { edge: 0.099, decision: 'SkipEdgeTooSmall' }),
      market('NEG', { edge: -0.073, decision: 'SkipEdgeTooSmall' }),
      market('NONE', { edge: null, market_price: null, our_prob: null, threshold: null, volume: 0, decision: 'SkipNoPrice' }),
    ];
    const { screen } = await show(scan([city('New York', markets)]));
    click(rowButton(screen.root, 'New York'));
    const figures = (ticker: string) => tableRow(screen.root, ticker)!.slice(1, 6).map((cell) => cell.textContent);
    expect(figures('TEN')).toEqual(['72°', '50¢', '35,105', '7%', '+10%']);
    expect(figures('LOW')).toEqual(['72°', '12.6¢', '35,105', '42.6%', '+9.9%']);
    expect(figures('NEG')[4]).toBe('-7.3%');
    expect(figures('NONE')).toEqual(['—', '—', '—', '—', '—']);
    expect(tableRow(screen.root, 'TEN')![5].className).toContain(GREEN);
    expect(tableRow(screen.root, 'LOW')![5].className).toContain(GREY);
    expect(tableRow(screen.root, 'TEN')![0].parentElement!.className).toContain('bg-accent');
    expect(tableRow(screen.root, 'LOW')![7].querySelector('[title]')!.getAttribute('title')).toBe('Forecast mean 70.00°F against a 72°F threshold');
  });

  describe('temperature distribution', () => {
    const nws: ForecastSource = { name: 'NWS', high_temp: 70, weight: 0.35 };
    const history = (high: number, name = 'NOAA-Historical'): ForecastSource => ({ name, high_temp: high, weight: 0.15 });

    it.each([
      ['without a climatology source', [nws], ['61°F', '79°F'], undefined],
      ['with a climatology source below', [nws, history(60)], ['50°F', '79°F'], '60'],
      ['with the first of two climatology sources', [nws, history(88, 'NOAA-Historical-v2'), history(60)], ['61°F', '98°F'], '88'],
    ])('spans the bar %s', async (_, sources, expected, h) => {
      const forecast = { ensemble_mean: 70, ensemble_std: 2, source_count: sources.length, sources };
      const { screen } = await show(scan([city('New York', [market('A')], { forecast })]));
      click(rowButton(screen.root, 'New York'));
      expect(ends(screen.root)).toEqual(expected);
      expect(screen.text()).toContain('▲ 70°F ensemble');
      if (h) {
        expect(screen.text()).toContain(`◆ ${h}°F historical`);
        expect(screen.text()).toContain(`H:${h}°`);
        expect(screen.root.querySelector(`[title="Historical avg: ${h}°F"]`)).not.toBeNull();
      } else {
        expect(screen.text()).not.toContain('°F historical');
      }
    });

    it('marks thresholds with a signal in green and the rest in grey', async () => {
      const { screen } = await show(scan([city('New York', [market('A', { threshold: 72 }), market('B', { threshold: 68, decision: 'SkipNoEdge' })])]));
      click(rowButton(screen.root, 'New York'));
      const label = (text: string) => [...screen.root.querySelectorAll('span')].find((s) => s.textContent === text)!.parentElement!.className;
      expect(label('72°')).toContain('bg-accent');
      expect(label('68°')).toContain('bg-muted');
    });

    it('is not drawn when no market has a threshold', async () => {
      const { screen } = await show(scan([city('New York', [market('A', { threshold: null })])]));
      click(rowButton(screen.root, 'New York'));
      expect(screen.text()).toContain('Forecast Sources');
      expect(ends(screen.root)).toBeUndefined();
    });
  });

  describe('city cards', () => {
    const forecast = { ensemble_mean: 40.9, ensemble_std: 2.87, source_count: 2, sources: [{ name: 'NWS', high_temp: 40.8, weight: 0.35 }, { name: 'NOAA-Historical', high_temp: 44.1, weight: 0.15 }] };
    const analysis = scan([
      city('New York', [market('NY-A'), market('NY-B', { decision: { SkipNoEdge: {} } })], { forecast }),
      city('Detroit', [market('DET-A', { decision: 'SkipNoEdge' })], { error: 'Forecast service timed out after 3 attempts', forecast: null }),
      city('Chicago', [market('CHI-A', { decision: 'SkipLowVolume' })]),
    ]);

    it('shows a failed city as a red box only, still counting its markets', async () => {
      const { screen } = await show(analysis);
      expect(screen.root.querySelector('[role="alert"]')?.textContent).toContain('Detroit: Forecast service timed out after 3 attempts');
      expect([...screen.root.querySelectorAll('button')].some((b) => b.textContent?.includes('Detroit'))).toBe(false);
      expect(pipelineRow(screen.root, '→ No Edge')?.count).toBe('2');
    });

    it('sums up each city on its row', async () => {
      const { screen } = await show(analysis);
      const ny = rowButton(screen.root, 'New York').textContent;
      expect(ny).toContain('🎯');
      expect(ny).toContain('40.9°F ± 2.9° — 2 sources +history');
      expect(ny).toContain('1 signal');
      expect(ny).toContain('2 markets▶');
      const chicago = rowButton(screen.root, 'Chicago').textContent;
      expect(chicago).toContain('🌤️');
      expect(chicago).not.toContain('history');
      expect(chicago).not.toContain('signal');
      expect(chicago).toContain('1 market▶');
    });

    it('opens one city at a time and closes it on a second press', async () => {
      const { screen } = await show(analysis);
      click(rowButton(screen.root, 'New York'));
      expect(tickers(screen.root)).toEqual(['NY-A', 'NY-B']);
      expect(screen.text()).toContain('📊 NOAA-Historical 44.1°F w:0.15');
      expect(screen.text()).toContain('Ensemble 40.9°F ±2.9°');
      click(rowButton(screen.root, 'Chicago'));
      expect(tickers(screen.root)).toEqual(['CHI-A']);
      click(rowButton(screen.root, 'Chicago'));
      expect(tickers(screen.root)).toEqual([]);
    });

    it('lists the text "Signal" markets of every city under "🎯 Active Signals"', async () => {
      const two = scan([
        city('New York', [market('NY-A', { market_price: 0.126, edge: 0.136, confidence: 0.82 }), market('NY-B', { decision: { Signal: {} } })]),
        city('Detroit', [market('DET-A', { side: 'NO', market_price: 0.5, edge: 0.2, confidence: 0.6 })], { error: 'down' }),
      ]);
      const { screen } = await show(two);
      const rows = [...screen.root.querySelectorAll('section')].find((s) => s.textContent?.startsWith('🎯 Active Signals'))!;
      expect(rows.textContent).toContain('NY-ANew YorkYES12.6¢+13.6% edge82% conf');
      expect(rows.textContent).toContain('DET-ADetroitNO50¢+20% edge60% conf');
      expect(rows.textContent).not.toContain('NY-B');
    });

    it('has no "🎯 Active Signals" when no city has signals', async () => {
      const { screen } = await show(scan([city('Chicago', [market('CHI-A', { decision: 'SkipLowVolume' })])]));
      expect(screen.text()).not.toContain('Active Signals');
    });
  });

  it.each([
    ['2026-12-15T09:07:43Z', 'just now'],
    ['2026-12-15T08:40:00Z', '28m ago'],
    ['2026-12-15T07:37:43Z', '1h 30m ago'],
    ['2026-12-15 07:37:43', '1h 30m ago'],
    ['2026-12-13T09:00:00Z', '2d ago'],
  ])('shows a scan at %s as "%s"', async (scannedAt, age) => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2026-12-15T09:08:00Z'));
    mockApi({ getWeatherAnalysis: scan([], { scanned_at: scannedAt }), getNoaaSummary: summary(0), getNoaaStatus: status('not_started') });
    const screen = mount(<Weather />);
    await advance(0);
    expect(screen.text()).toContain(`Last scan: ${age}`);
  });

  describe('NOAA panel', () => {
    it.each([
      ['data', summary(14600), status('complete'), '14,600 observations across 20 cities · 2024-12-15 → 2026-12-14', 'Active'],
      ['no data, ingestion running', summary(0), status('running'), 'Ingestion in progress...', 'Ingesting'],
      ['no data, nothing started', summary(0), status('not_started'), 'No historical data yet — set noaa_cdo_token to start ingesting', null],
      ['no data, ingestion complete', summary(0), status('complete'), 'No historical data yet — set noaa_cdo_token to start ingesting', 'Active'],
      ['data while running', summary(14600), status('running'), '14,600 observations across 20 cities', 'Ingesting'],
    ])('sums up %s', async (_, noaaSummary, noaaStatus, line, state) => {
      const { screen } = await show(scan([]), { summary: noaaSummary, status: noaaStatus });
      const row = rowButton(screen.root, 'NOAA Historical Climatology').textContent!;
      expect(row).toContain(line);
      for (const word of ['Active', 'Ingesting']) expect(row.includes(word)).toBe(word === state);
    });

    it('counts the cities whose forecast uses history', async () => {
      const withHistory = { ensemble_mean: 70, ensemble_std: 2, source_count: 2, sources: [{ name: 'NOAA-Historical', high_temp: 71, weight: 0.15 }] };
      const { screen } = await show(scan([city('New York', [], { forecast: withHistory }), city('Chicago', []), city('Detroit', [], { error: 'down', forecast: null })]));
      expect(rowButton(screen.root, 'NOAA Historical Climatology').textContent).toContain('1/3 cities using history');
    });

    it.each([
      [999, '999'],
      [1000, '1.0K'],
      [1_000_000, '1.0M'],
    ])('shows %i observations as "%s" once opened', async (observations, shown) => {
      const { screen } = await show(scan([]), { summary: summary(observations, { total_climatology_entries: observations }), status: status('complete') });
      expect(tile(screen.root, 'Total Observations')).toBeUndefined();
      click(rowButton(screen.root, 'NOAA Historical Climatology'));
      expect(tile(screen.root, 'Total Observations')).toBe(shown);
      expect(tile(screen.root, 'Climatology Entries')).toBe(shown);
    });

    it('opens on the tiles, the stations and the note, and closes again', async () => {
      const stations = [
        { city_key: 'nyc', station_id: 'USW00014700', status: 'complete', total_records: 1500 },
        { city_key: 'chi', station_id: 'USW00014701', status: 'fetching', total_records: 0 },
        { city_key: 'mia', station_id: 'USW00014702', status: 'error', total_records: 0 },
      ];
      const { screen } = await show(scan([]), { summary: summary(14600), status: status('complete', stations) });
      const toggle = rowButton(screen.root, 'NOAA Historical Climatology');
      expect(toggle.textContent).toContain('▶');
      click(toggle);
      expect(toggle.textContent).toContain('▼');
      expect(tile(screen.root, 'Cities With Data')).toBe('20 / 20');
      expect(tile(screen.root, 'Date Range')).toBe('2024 → 2026');
      const text = screen.text();
      expect(text).toContain('Station Ingestion Status');
      expect(text).toContain('nycUSW000147001.5K records');
      expect(text).toContain('chiUSW00014701fetching');
      expect(text).toContain('miaUSW00014702error');
      expect(text).toContain(
        'How it works: NOAA GHCN-Daily data provides 100+ years of recorded daily temperatures for each city. The engine computes a climatology baseline for each calendar day (average, std dev, p10/p90 percentiles), then injects it as a weighted source (w:0.5) into the ensemble forecast. This grounds predictions in historical patterns while still prioritizing live forecasts from NWS, Open-Meteo, and other sources.',
      );
      click(toggle);
      expect(screen.text()).not.toContain('How it works:');
    });

    it('opens on the note alone when there is no data', async () => {
      const { screen } = await show(scan([]), { summary: summary(0), status: status('not_started') });
      click(rowButton(screen.root, 'NOAA Historical Climatology'));
      expect(tile(screen.root, 'Total Observations')).toBeUndefined();
      expect(screen.text()).not.toContain('Station Ingestion Status');
      expect(screen.text()).toContain('How it works:');
    });
  });

  describe('refresh', () => {
    it('keeps the previous part when one request fails', async () => {
      vi.useFakeTimers();
      const analyses = [scan([city('New York', [])]), scan([city('Chicago', [])]), new Error('Failed to parse weather analysis')];
      const summaries = [summary(14600), new Error('database is locked'), summary(20000)];
      let call = 0;
      mockApi({
        getWeatherAnalysis: () => analyses[call],
        getNoaaSummary: () => summaries[call++],
        getNoaaStatus: status('complete'),
      });
      const screen = mount(<Weather />);
      await advance(0);
      expect(screen.text()).toContain('New York');
      await advance(60_000);
      expect(screen.text()).toContain('Chicago');
      expect(screen.text()).toContain('14,600 observations');
      await advance(60_000);
      expect(screen.text()).toContain('Chicago');
      expect(screen.text()).toContain('20,000 observations');
      expect(screen.root.querySelector('[role="alert"]')).toBeNull();
    });

    it('reloads every 60 s and on "↻ Refresh", keeps the open city and filter, and stops when closed', async () => {
      vi.useFakeTimers();
      const spies = mockApi({
        getWeatherAnalysis: scan([city('New York', [market('A'), market('B', { decision: 'SkipNoEdge' })])]),
        getNoaaSummary: summary(0),
        getNoaaStatus: status('not_started'),
      });
      const screen = mount(<Weather />);
      await advance(0);
      click(rowButton(screen.root, 'New York'));
      click(button(screen.root, 'Skipped Only'));
      await advance(60_000);
      for (const spy of [spies.getWeatherAnalysis, spies.getNoaaSummary, spies.getNoaaStatus]) expect(spy).toHaveBeenCalledTimes(2);
      expect(tickers(screen.root)).toEqual(['B']);
      click(button(screen.root, '↻ Refresh'));
      await advance(0);
      expect(spies.getWeatherAnalysis).toHaveBeenCalledTimes(3);
      screen.unmount();
      await advance(300_000);
      expect(spies.getWeatherAnalysis).toHaveBeenCalledTimes(3);
    });
  });
});

const EMPTY_BIN: ReliabilityBin = { count: 0, mean_predicted: null, observed: null };
const bins = (filled: Record<number, ReliabilityBin>) => Array.from({ length: 10 }, (_, i) => filled[i] ?? EMPTY_BIN);

function calibration(over: Partial<WeatherCalibration> = {}): WeatherCalibration {
  return {
    auto_bet: { allowed: true, reason: null },
    cities: [
      { key: 'nyc', name: 'New York City', settled_markets: 0, settled_events: 0, model: { brier: null, log_loss: null }, market: { brier: null, log_loss: null } },
    ],
    difference: null,
    events_needed: 150,
    fitted: { age_hours: null, days: 0, fitted_at: null, window_days: 60 },
    market: { brier: null, log_loss: null },
    model: { brier: null, log_loss: null },
    reliability: { market: bins({}), model: bins({ 3: { count: 0, mean_predicted: 0.35, observed: 0 } }) },
    settled_events: 0,
    settled_markets: 0,
    verdict: 'No settled weather markets yet',
    ...over,
  };
}

const VERDICT_41 = '41 events settled — about 150 are needed to tell the model from the market';

const settled = (): WeatherCalibration =>
  calibration({
    cities: [
      { key: 'nyc', name: 'New York City', settled_markets: 1240, settled_events: 40, model: { brier: 0.1104, log_loss: 0.35 }, market: { brier: 0.1216, log_loss: 0.4 } },
      { key: 'chi', name: 'Chicago', settled_markets: 0, settled_events: 0, model: { brier: null, log_loss: null }, market: { brier: null, log_loss: null } },
      { key: 'mia', name: 'Miami', settled_markets: 6, settled_events: 1, model: { brier: 0.2, log_loss: 0.61 }, market: { brier: 0.18, log_loss: 0.5649 } },
    ],
    difference: { events: 41, high: 0.012, level: 0.9, low: -0.004, mean: 0.003, weeks: 6 },
    fitted: { age_hours: 5.2, days: 58, fitted_at: '2026-12-18T06:00:00Z', window_days: 60 },
    market: { brier: 0.1212, log_loss: 0.40149 },
    model: { brier: 0.11, log_loss: 0.3456 },
    reliability: {
      model: bins({ 0: { count: 1, mean_predicted: 0.05, observed: 0 }, 4: { count: 4, mean_predicted: 0.42, observed: 0.5 }, 9: { count: 16, mean_predicted: 0.95, observed: 1 } }),
      market: bins({ 5: { count: 8, mean_predicted: 0.55, observed: 0.25 } }),
    },
    settled_events: 41,
    settled_markets: 1246,
    verdict: VERDICT_41,
  });

function calibrationPanel(root: HTMLElement) {
  const heading = [...root.querySelectorAll('h2')].find((h) => h.textContent === 'Calibration');
  const panel = heading?.closest('section');
  if (!panel) return undefined;
  const line = (id: string) => panel.querySelector(`[data-testid="calibration-${id}"]`)?.textContent ?? null;
  const scores = Object.fromEntries(
    [...panel.querySelectorAll('tr[data-score]')].map((row) => [row.getAttribute('data-score'), [...(row as HTMLTableRowElement).cells].slice(1).map((c) => c.textContent)]),
  );
  const points = [...panel.querySelectorAll('circle')].map((c) => ({
    side: c.getAttribute('data-side'),
    count: Number(c.getAttribute('data-count')),
    r: Number(c.getAttribute('r')),
    cx: Number(c.getAttribute('cx')),
    cy: Number(c.getAttribute('cy')),
  }));
  const cities = [...panel.querySelectorAll('tbody tr:not([data-score])')].map((row) => [...(row as HTMLTableRowElement).cells].map((c) => c.textContent));
  return { panel, line, scores, points, cities, text: panel.textContent ?? '' };
}

describe('Calibration panel', () => {
  it('sits after the NOAA panel and before the City Breakdown', async () => {
    const { screen } = await show(scan([city('New York', [])]), { calibration: calibration() });
    const text = screen.text();
    const at = (word: string) => text.indexOf(word);
    expect(at('NOAA Historical Climatology')).toBeLessThan(at('Calibration'));
    expect(at('Calibration')).toBeLessThan(at('City Breakdown'));
  });

  it('shows an empty reply as dashes, the diagonal alone, the defaults and no city table', async () => {
    const { screen } = await show(scan([]), { calibration: calibration() });
    const panel = calibrationPanel(screen.root)!;
    expect(panel.line('verdict')).toBe('No settled weather markets yet');
    expect(panel.scores).toEqual({ brier: ['—', '—'], log_loss: ['—', '—'] });
    expect(panel.line('difference')).toBe('Market − model Brier score per event: no settled events yet');
    expect(panel.line('fitted')).toBe('Parameters: defaults, not yet fitted');
    expect(panel.points).toEqual([]);
    expect(panel.panel.querySelector('line[data-diagonal]')).not.toBeNull();
    expect(panel.cities).toEqual([]);
    expect(panel.line('auto-bet')).toBeNull();
    expect(panel.text).toContain('0 settled markets · 0 events');
  });

  it('shows the scores to 3 decimals, the interval with its signs, the fit and the cities with settled markets', async () => {
    const { screen } = await show(scan([]), { calibration: settled() });
    const panel = calibrationPanel(screen.root)!;
    expect(panel.line('verdict')).toBe(VERDICT_41);
    expect(panel.scores).toEqual({ brier: ['0.110', '0.121'], log_loss: ['0.346', '0.401'] });
    expect(panel.line('difference')).toBe(
      'Market − model Brier score per event: +0.003 (90% interval −0.004 to +0.012) over 41 events; above zero the model is better',
    );
    expect(panel.line('fitted')).toBe('Parameters fitted 5 h ago on 58 days (window 60)');
    expect(panel.text).toContain('1,246 settled markets · 41 events');
    expect(panel.cities).toEqual([
      ['New York City', '1,240', '40', '0.110', '0.122', '0.350', '0.400'],
      ['Miami', '6', '1', '0.200', '0.180', '0.610', '0.565'],
    ]);
  });

  it('sizes the reliability points by count, the fullest bin largest, and places them on the 0–1 axes', async () => {
    const { screen } = await show(scan([]), { calibration: settled() });
    const { points, panel } = calibrationPanel(screen.root)!;
    expect(points.map((p) => [p.side, p.count])).toEqual([
      ['market', 8],
      ['model', 1],
      ['model', 4],
      ['model', 16],
    ]);
    const r = Object.fromEntries(points.map((p) => [p.count, p.r]));
    expect(r[16]).toBeCloseTo(8);
    expect(r[4]).toBeCloseTo(5);
    expect(r[1]).toBeCloseTo(3.5);
    expect(r[8]).toBeCloseTo(2 + 6 * Math.SQRT1_2);
    // The diagonal runs from (0, 0) at the bottom left to (1, 1) at the top right.
    const diagonal = panel.querySelector('line[data-diagonal]')!;
    const [x0, y0, x1, y1] = ['x1', 'y1', 'x2', 'y2'].map((a) => Number(diagonal.getAttribute(a)));
    expect(x1).toBeGreaterThan(x0);
    expect(y1).toBeLessThan(y0);
    const top = points.find((p) => p.count === 16)!;
    expect((top.cx - x0) / (x1 - x0)).toBeCloseTo(0.95);
    expect((top.cy - y0) / (y1 - y0)).toBeCloseTo(1);
    const market = points.find((p) => p.side === 'market')!;
    expect((market.cy - y0) / (y1 - y0)).toBeCloseTo(0.25);
    const labels = [...panel.querySelectorAll('svg text')].map((t) => t.textContent);
    expect(labels).toEqual(expect.arrayContaining(['Predicted', 'Observed', '0.0', '0.5', '1.0']));
  });

  it.each([
    ['no settlements', 'No settled weather markets yet', { allowed: true, reason: null }, null],
    ['too few events on production', VERDICT_41, { allowed: false, reason: `Real money waits for evidence: ${VERDICT_41}` }, `Weather signals wait for approval. Real money waits for evidence: ${VERDICT_41}`],
    ['a verdict', 'The model beats the market over 162 events', { allowed: true, reason: null }, null],
    [
      'an undecided verdict on production',
      'No difference between the model and the market yet over 150 events',
      { allowed: false, reason: 'Real money waits for evidence: No difference between the model and the market yet over 150 events' },
      'Weather signals wait for approval. Real money waits for evidence: No difference between the model and the market yet over 150 events',
    ],
  ])('words %s as the route does, and says why auto-bet waits only when it does', async (_, verdict, autoBet, held) => {
    const { screen } = await show(scan([]), { calibration: calibration({ verdict, auto_bet: autoBet }) });
    const panel = calibrationPanel(screen.root)!;
    expect(panel.line('verdict')).toBe(verdict);
    expect(panel.line('auto-bet')).toBe(held);
  });

  it.each([
    [{ age_hours: 0.4, days: 12, fitted_at: '2026-12-18T06:00:00Z', window_days: 60 }, 'Parameters fitted less than an hour ago on 12 days (window 60)'],
    [{ age_hours: 47.6, days: 1, fitted_at: '2026-12-18T06:00:00Z', window_days: 30 }, 'Parameters fitted 48 h ago on 1 day (window 30)'],
    [{ age_hours: 75, days: 60, fitted_at: '2026-12-18T06:00:00Z', window_days: 60 }, 'Parameters fitted 3 days ago on 60 days (window 60)'],
    [{ age_hours: null, days: 58, fitted_at: '2026-12-18T06:00:00Z', window_days: 60 }, 'Parameters fitted on 58 days (window 60)'],
  ])('says how old the fit is: %o', async (fitted, line) => {
    const { screen } = await show(scan([]), { calibration: calibration({ fitted }) });
    expect(calibrationPanel(screen.root)!.line('fitted')).toBe(line);
  });

  it.each([
    [{ events: 1, high: 0.0004, level: 0.9, low: -0.0004, mean: -0.0001, weeks: 2 }, '0.000 (90% interval 0.000 to 0.000) over 1 event'],
    [{ events: 160, high: -0.0015, level: 0.9, low: -0.0213, mean: -0.0106, weeks: 9 }, '−0.011 (90% interval −0.021 to −0.002) over 160 events'],
    [{ events: 6, high: 0.064, level: 0.9, low: 0.064, mean: 0.064, weeks: 1 }, '+0.064 over 6 events, all within one week, so no interval yet'],
  ])('writes the signs of the difference %o', async (difference, shown) => {
    const { screen } = await show(scan([]), { calibration: calibration({ difference }) });
    expect(calibrationPanel(screen.root)!.line('difference')).toContain(shown);
  });

  it('loads with the other requests and keeps the last reply when one fails', async () => {
    vi.useFakeTimers();
    const replies = [calibration(), settled(), new Error('database is locked')];
    let call = 0;
    const spies = mockApi({
      getWeatherAnalysis: scan([]),
      getNoaaSummary: summary(0),
      getNoaaStatus: status('complete'),
      getWeatherCalibration: () => replies[call++],
    });
    const screen = mount(<Weather />);
    await advance(0);
    expect(calibrationPanel(screen.root)!.line('verdict')).toBe('No settled weather markets yet');
    await advance(60_000);
    expect(calibrationPanel(screen.root)!.line('verdict')).toBe(VERDICT_41);
    await advance(60_000);
    expect(spies.getWeatherCalibration).toHaveBeenCalledTimes(3);
    expect(calibrationPanel(screen.root)!.line('verdict')).toBe(VERDICT_41);
    expect(screen.root.querySelector('[role="alert"]')).toBeNull();
  });

  it('is left out while the route has never answered', async () => {
    const { screen } = await show(scan([city('New York', [])]));
    expect(calibrationPanel(screen.root)).toBeUndefined();
    expect(screen.text()).toContain('City Breakdown');
  });
});
