// How the weather scan is read: decision names, the pipeline's rows, the market filter and the
// scale of a city's temperature distribution.
import type { ForecastSource, WeatherAnalysis, WeatherMarket } from '../api/types';
import type { Tone } from '../components/tones';

// The engine sends a decision either as its name or as an object keyed by its name.
export const decisionName = (decision: WeatherMarket['decision']): string =>
  typeof decision === 'string' ? decision : (Object.keys(decision)[0] ?? '');

// Only the plain text counts as a signal: an object decision is always a skipped market.
export const isSignal = (market: WeatherMarket) => market.decision === 'Signal';

export type MarketFilter = 'all' | 'signals' | 'skipped';

export const passes = (market: WeatherMarket, filter: MarketFilter) =>
  filter === 'all' || (filter === 'signals') === isSignal(market);

// In pipeline order. A signal's badge is its side, so it has none here.
export const DECISIONS: Record<string, { label: string; bar: string; badge?: string; tone?: Tone }> = {
  SkipNoThreshold: { label: '→ No Threshold', bar: 'bg-pipeline-missing', badge: 'NO THRESH', tone: 'grey' },
  SkipNoPrice: { label: '→ No Price', bar: 'bg-pipeline-missing', badge: 'NO PRICE', tone: 'grey' },
  SkipPriceBand: { label: '→ Outside Price Band', bar: 'bg-pipeline-market', badge: 'PRICE BAND', tone: 'amber' },
  SkipLowVolume: { label: '→ Low Volume', bar: 'bg-pipeline-market', badge: 'LOW VOL', tone: 'amber' },
  SkipNoEdge: { label: '→ No Edge', bar: 'bg-pipeline-edge', badge: 'NO EDGE', tone: 'red' },
  SkipEdgeTooSmall: { label: '→ Edge < 10%', bar: 'bg-pipeline-edge', badge: 'LOW EDGE', tone: 'red' },
  SkipMaxSignals: { label: '→ Max Signals Cap', bar: 'bg-pipeline-capped', badge: 'CAPPED', tone: 'orange' },
  Signal: { label: '✅ Signals', bar: 'bg-pipeline-signal' },
};

// A bar's share of the track in percent; any non-zero count stays visible.
export const barWidth = (count: number, total: number) =>
  count > 0 ? Math.max((count / Math.max(total, 1)) * 100, 2) : 0;

export interface PipelineRow {
  name: string;
  label: string;
  count: number;
  width: number;
  bar: string;
}

export function pipeline(analysis: WeatherAnalysis): PipelineRow[] {
  const counts = new Map<string, number>();
  for (const city of analysis.cities ?? []) {
    for (const market of city.markets ?? []) {
      const name = decisionName(market.decision);
      counts.set(name, (counts.get(name) ?? 0) + 1);
    }
  }
  const total = analysis.total_markets_scanned ?? 0;
  const row = (name: string, label: string, count: number, bar: string) => ({ name, label, count, bar, width: barWidth(count, total) });
  return [
    row('Total', 'Total Markets', total, 'bg-muted'),
    ...Object.entries(DECISIONS).flatMap(([name, d]) => {
      const count = counts.get(name) ?? 0;
      return count > 0 || name === 'Signal' ? [row(name, d.label, count, d.bar)] : [];
    }),
  ];
}

export const isClimatology = (source: ForecastSource) => source.name.startsWith('NOAA-Historical');

// The distribution's ends, with 5 °F to spare beyond every threshold, two spreads around the mean
// and the historical high's own 5 °F margin, and where a temperature sits between them in percent.
export function distribution(thresholds: number[], mean: number, spread: number, historical?: number) {
  const low = [...thresholds, mean - 2 * spread];
  const high = [...thresholds, mean + 2 * spread];
  if (historical !== undefined) {
    low.push(historical - 5);
    high.push(historical + 5);
  }
  const lower = Math.min(...low) - 5;
  const upper = Math.max(...high) + 5;
  return { lower, upper, at: (t: number) => ((t - lower) / (upper - lower)) * 100 };
}
