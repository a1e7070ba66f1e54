// The Calibration panel of the Weather screen: how the model's probabilities did against the
// market's on the weather markets that have settled, and which parameters the model runs on.
import type { CalibrationCity, CalibrationDifference, ReliabilityBin, Scores, WeatherCalibration } from '../api/types';
import { Panel } from '../components/Panel';
import { type Column, Table } from '../components/Table';
import { TEXT } from '../components/tones';
import { fixed, formatCount } from '../format';

const counted = (count: number, word: string) => `${formatCount(count)} ${word}${count === 1 ? '' : 's'}`;

const CAPTION = 'mb-2 text-xs font-semibold tracking-wide text-muted uppercase';
const MODEL_COLOUR = 'var(--color-accent)';
const MARKET_COLOUR = 'var(--color-weather)';

// A score to 3 decimals; a dash when nothing has settled.
export const score = (value: number | null | undefined) => (value === null || value === undefined ? '—' : fixed(value, 3));

// A difference with its sign always written, a true minus below zero: "+0.003", "−0.004".
// A value that rounds to zero has no sign; halves round away from zero on either side.
export function signed(value: number): string {
  const size = fixed(Math.abs(value), 3);
  if (size === fixed(0, 3)) return size;
  return `${value > 0 ? '+' : '−'}${size}`;
}

export function differenceText(d: CalibrationDifference | null): string {
  if (!d) return 'Market − model Brier score per event: no settled events yet';
  const level = fixed(d.level * 100, 0);
  if (d.weeks < 2) {
    return `Market − model Brier score per event: ${signed(d.mean)} over ${counted(d.events, 'event')}, all within one week, so no interval yet; above zero the model is better`;
  }
  return `Market − model Brier score per event: ${signed(d.mean)} (${level}% interval ${signed(d.low)} to ${signed(d.high)}) over ${counted(d.events, 'event')}; above zero the model is better`;
}

function age(hours: number): string {
  if (hours < 1) return 'less than an hour ago';
  if (hours < 48) return `${fixed(Math.round(hours), 0)} h ago`;
  return `${fixed(Math.floor(hours / 24), 0)} days ago`;
}

export function fittedText(fitted: WeatherCalibration['fitted']): string {
  if (!fitted.fitted_at) return 'Parameters: defaults, not yet fitted';
  const when = fitted.age_hours === null ? '' : ` ${age(fitted.age_hours)}`;
  return `Parameters fitted${when} on ${counted(fitted.days, 'day')} (window ${formatCount(fitted.window_days)})`;
}

// The diagram's drawing area in its own units: a square plot inside room for the axes' labels.
const SIZE = 240;
const PAD = { left: 40, right: 10, top: 10, bottom: 36 };
const PLOT = SIZE - PAD.left - PAD.right;
const HEIGHT = PAD.top + PLOT + PAD.bottom;
const TICKS = [0, 0.5, 1];
const x = (p: number) => PAD.left + p * PLOT;
const y = (p: number) => PAD.top + (1 - p) * PLOT;

// A point's area grows with its count, the fullest bin of either side drawn largest.
export function radius(count: number, most: number): number {
  return most > 0 ? 2 + 6 * Math.sqrt(count / most) : 0;
}

const drawn = (bin: ReliabilityBin): bin is ReliabilityBin & { mean_predicted: number; observed: number } =>
  bin.count > 0 && bin.mean_predicted !== null && bin.observed !== null;

function Reliability(props: { reliability: WeatherCalibration['reliability'] }) {
  const { model, market } = props.reliability;
  const most = Math.max(0, ...[...model, ...market].map((bin) => bin.count));
  const points = (bins: ReliabilityBin[], side: 'model' | 'market', colour: string) =>
    bins.filter(drawn).map((bin, i) => (
      <circle
        key={`${side}${i}`}
        data-side={side}
        data-count={bin.count}
        cx={x(bin.mean_predicted)}
        cy={y(bin.observed)}
        r={radius(bin.count, most)}
        fill={colour}
        fill-opacity={side === 'model' ? 0.8 : 0.55}
      >
        <title>{`${side === 'model' ? 'Model' : 'Market'}: ${counted(bin.count, 'market')}, predicted ${fixed(bin.mean_predicted, 2)}, observed ${fixed(bin.observed, 2)}`}</title>
      </circle>
    ));

  return (
    <svg role="img" aria-label="Reliability diagram" viewBox={`0 0 ${SIZE} ${HEIGHT}`} class="w-full max-w-xs text-muted">
      <rect x={x(0)} y={y(1)} width={PLOT} height={PLOT} fill="none" stroke="var(--color-line)" />
      {TICKS.map((t) => (
        <g key={t} font-size="9" fill="currentColor">
          <text x={x(t)} y={y(0) + 12} text-anchor="middle">
            {fixed(t, 1)}
          </text>
          <text x={x(0) - 4} y={y(t) + 3} text-anchor="end">
            {fixed(t, 1)}
          </text>
        </g>
      ))}
      <line data-diagonal x1={x(0)} y1={y(0)} x2={x(1)} y2={y(1)} stroke="var(--color-faint)" stroke-dasharray="4 3" />
      {points(market, 'market', MARKET_COLOUR)}
      {points(model, 'model', MODEL_COLOUR)}
      <text x={x(0.5)} y={HEIGHT - 4} text-anchor="middle" font-size="10" fill="currentColor">
        Predicted
      </text>
      <text x={12} y={y(0.5)} text-anchor="middle" font-size="10" fill="currentColor" transform={`rotate(-90 12 ${y(0.5)})`}>
        Observed
      </text>
    </svg>
  );
}

function ScoreTable(props: { model: Scores; market: Scores }) {
  const rows: [string, keyof Scores][] = [
    ['Brier score', 'brier'],
    ['Log loss', 'log_loss'],
  ];
  return (
    <table class="text-sm">
      <thead class="text-left text-xs text-muted">
        <tr>
          <th class="py-1 pr-4 font-medium" />
          <th class="py-1 pr-4 font-medium">
            <span style={{ color: MODEL_COLOUR }}>●</span> Model
          </th>
          <th class="py-1 font-medium">
            <span style={{ color: MARKET_COLOUR }}>●</span> Market
          </th>
        </tr>
      </thead>
      <tbody>
        {rows.map(([label, key]) => (
          <tr key={key} data-score={key} class="border-t border-line">
            <td class="py-1 pr-4 text-soft">{label}</td>
            <td class="py-1 pr-4 font-mono">{score(props.model[key])}</td>
            <td class="py-1 font-mono">{score(props.market[key])}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

const CITY_COLUMNS: Column<CalibrationCity>[] = [
  ['City', (c) => c.name],
  ['Markets', (c) => formatCount(c.settled_markets), 'font-mono'],
  ['Events', (c) => formatCount(c.settled_events), 'font-mono'],
  ['Model Brier', (c) => score(c.model.brier), 'font-mono'],
  ['Market Brier', (c) => score(c.market.brier), 'font-mono'],
  ['Model log loss', (c) => score(c.model.log_loss), 'font-mono'],
  ['Market log loss', (c) => score(c.market.log_loss), 'font-mono'],
];

export function CalibrationPanel(props: { calibration: WeatherCalibration }) {
  const c = props.calibration;
  const settledCities = c.cities.filter((city) => city.settled_markets > 0);
  return (
    <Panel title="Calibration" right={`${counted(c.settled_markets, 'settled market')} · ${counted(c.settled_events, 'event')}`}>
      <p data-testid="calibration-verdict" class="font-medium">
        {c.verdict}
      </p>
      {!c.auto_bet.allowed && c.auto_bet.reason && (
        <p data-testid="calibration-auto-bet" class={`mt-1 text-sm ${TEXT.amber}`}>
          Weather signals wait for approval. {c.auto_bet.reason}
        </p>
      )}
      <div class="mt-4 flex flex-wrap items-start gap-6">
        <div class="w-full max-w-xs">
          <h3 class={CAPTION}>Reliability</h3>
          <Reliability reliability={c.reliability} />
        </div>
        <div class="flex min-w-0 flex-1 flex-col gap-3">
          <div>
            <h3 class={CAPTION}>Scores (lower is better)</h3>
            <ScoreTable model={c.model} market={c.market} />
          </div>
          <p data-testid="calibration-difference" class="text-sm text-soft">
            {differenceText(c.difference)}
          </p>
          <p data-testid="calibration-fitted" class="text-sm text-muted">
            {fittedText(c.fitted)}
          </p>
        </div>
      </div>
      {settledCities.length > 0 && (
        <div class="mt-4">
          <h3 class={CAPTION}>By City</h3>
          <Table columns={CITY_COLUMNS} rows={settledCities} rowKey={(city) => city.key} />
        </div>
      )}
    </Panel>
  );
}
