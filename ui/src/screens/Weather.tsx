// Weather Reasoning: what the engine's latest weather scan looked at, why each market was or was
// not turned into a signal, what each city's forecast sources said, the NOAA history behind it, and
// how the model has done against the market on settled markets.
import { useState } from 'preact/hooks';

import { api } from '../api/client';
import type { CityForecast, ForecastSource, NoaaStatus, NoaaSummary, WeatherCity, WeatherMarket } from '../api/types';
import { Banner } from '../components/Banner';
import { secondaryButton } from '../components/buttons';
import { Disclosure } from '../components/Disclosure';
import { Dot } from '../components/Dot';
import { ListRow } from '../components/ListRow';
import { LoadingPanel, Panel, ScreenHeader, StatCard } from '../components/Panel';
import { Pill } from '../components/Pill';
import { type Column, Table } from '../components/Table';
import { TEXT } from '../components/tones';
import { compactCount, fixed, formatCount, plural, scanAge, shortNumber } from '../format';
import { useRefresh } from '../refresh';
import { CalibrationPanel } from './WeatherCalibration';
import { DECISIONS, decisionName, distribution, isClimatology, isSignal, type MarketFilter, passes, pipeline } from './weatherRules';

const quiet = () => undefined;

// Each request fails on its own: a part that did not come back keeps what was shown.
async function load() {
  const [analysis, summary, status, calibration] = await Promise.all([
    api.getWeatherAnalysis().catch(quiet),
    api.getNoaaSummary().catch(quiet),
    api.getNoaaStatus().catch(quiet),
    api.getWeatherCalibration().catch(quiet),
  ]);
  return { analysis, summary, status, calibration };
}

const FILTERS: [MarketFilter, string][] = [
  ['all', 'All Markets'],
  ['signals', 'Signals Only'],
  ['skipped', 'Skipped Only'],
];

const CAPTION = 'mb-2 text-xs font-semibold tracking-wide text-muted uppercase';
const activeFilter = 'rounded-lg border border-accent/40 bg-accent/20 px-3 py-1.5 text-sm text-accent-bright';
const DOTS: Record<string, string> = {
  complete: 'bg-accent',
  fetching: 'animate-pulse bg-caution',
  error: 'bg-danger',
  other: 'bg-muted',
};
const NOTE =
  ' NOAA GHCN-Daily data provides 100+ years of recorded daily temperatures for each city. The engine computes a climatology baseline for each calendar day (average, std dev, p10/p90 percentiles), then injects it as a weighted source (w:0.5) into the ensemble forecast. This grounds predictions in historical patterns while still prioritizing live forecasts from NWS, Open-Meteo, and other sources.';

const percent = (fraction: number) => shortNumber(fraction * 100);
const price = (fraction: number | null) => (fraction === null ? '—' : `${percent(fraction)}¢`);
const sideText = (side: string) => TEXT[side === 'YES' ? 'green' : 'red'];

export function Weather() {
  const { data, loading, reload } = useRefresh(load, {
    fallback: 'Failed to load weather analysis',
    every: 60_000,
    events: (e) => (e.type === 'ScanCompleted' && e.data?.category === 'weather') || e.type === 'ForecastUpdated',
  });
  const [expanded, setExpanded] = useState<string | null>(null);
  const [filter, setFilter] = useState<MarketFilter>('all');
  const [noaaOpen, setNoaaOpen] = useState(false);
  const analysis = data?.analysis;

  if (loading) return <LoadingPanel text="Loading weather analysis..." />;
  if (!analysis?.scanned_at) {
    return (
      <Panel class="py-12 text-center">
        <div class="text-4xl">🌤️</div>
        <p class="mt-3 font-semibold">No weather scan yet</p>
        <p class="mt-1 text-sm text-muted">
          The engine hasn't completed a weather scan. Wait for the next 15-minute cycle or trigger a manual scan.
        </p>
      </Panel>
    );
  }

  const cities = analysis.cities ?? [];
  const signals = cities.flatMap((city) => (city.markets ?? []).filter(isSignal).map((market) => ({ city, market })));

  return (
    <div class="mx-auto flex max-w-6xl flex-col gap-4">
      <ScreenHeader title="🌡️ Weather Reasoning" subtitle="Why we're betting — or not — on every weather market">
        <span class="text-sm text-muted">Last scan: {scanAge(analysis.scanned_at)}</span>
        <button class={secondaryButton} onClick={() => void reload()}>
          ↻ Refresh
        </button>
      </ScreenHeader>

      <div class="grid grid-cols-2 gap-4 md:grid-cols-4">
        <StatCard label="Cities Scanned" value={cities.length} tone="blue" />
        <StatCard label="Markets Analyzed" value={formatCount(analysis.total_markets_scanned ?? 0)} />
        <StatCard label="Signals Generated" value={formatCount(analysis.total_signals ?? 0)} tone="green" />
        <StatCard label="Markets Skipped" value={formatCount(analysis.total_markets_skipped ?? 0)} tone="amber" />
      </div>

      <Panel title="Decision Pipeline">
        <div class="flex flex-col gap-2">
          {pipeline(analysis).map((row) => (
            <div key={row.name} class="flex items-center gap-3 text-sm">
              <span class="w-40 shrink-0 text-right text-soft">{row.label}</span>
              <div class="h-5 flex-1 overflow-hidden rounded bg-page">
                <div class={`h-full rounded ${row.bar}`} style={{ width: `${row.width}%` }} />
              </div>
              <span class={`w-12 font-mono ${row.name === 'Signal' ? 'font-bold text-positive' : ''}`}>{row.count}</span>
            </div>
          ))}
        </div>
      </Panel>

      <NoaaPanel summary={data?.summary} status={data?.status} cities={cities} open={noaaOpen} onToggle={() => setNoaaOpen(!noaaOpen)} />

      {data?.calibration && <CalibrationPanel calibration={data.calibration} />}

      <section class="flex flex-col gap-3">
        <div class="flex flex-wrap items-center justify-between gap-3">
          <h2 class="font-semibold">City Breakdown</h2>
          <div class="flex gap-2">
            {FILTERS.map(([value, label]) => (
              <button key={value} class={filter === value ? activeFilter : secondaryButton} onClick={() => setFilter(value)}>
                {label}
              </button>
            ))}
          </div>
        </div>
        {cities
          .filter((city) => city.error)
          .map((city) => (
            <Banner key={city.key} kind="error" text={`${city.name}: ${city.error}`} />
          ))}
        {cities
          .filter((city) => !city.error)
          .map((city) => (
            <CityCard
              key={city.key}
              city={city}
              filter={filter}
              open={expanded === city.key}
              onToggle={() => setExpanded(expanded === city.key ? null : city.key)}
            />
          ))}
      </section>

      {cities.some((city) => city.signals_generated > 0) && (
        <Panel title="🎯 Active Signals">
          {signals.map(({ city, market }) => (
            <ListRow key={`${city.key} ${market.ticker}`} spacing="gap-4 py-2 text-sm" ruleFirst>
              <span class="flex-1 font-mono">{market.ticker}</span>
              <span class="text-muted">{city.name}</span>
              <span class={`font-semibold ${sideText(market.side)}`}>{market.side}</span>
              <span class="font-mono">{price(market.market_price)}</span>
              <span class="font-mono text-positive">+{percent(market.edge ?? 0)}% edge</span>
              <span class="font-mono text-muted">{percent(market.confidence)}% conf</span>
            </ListRow>
          ))}
        </Panel>
      )}
    </div>
  );
}

function NoaaPanel(props: {
  summary?: NoaaSummary;
  status?: NoaaStatus;
  cities: WeatherCity[];
  open: boolean;
  onToggle: () => void;
}) {
  const { summary, status } = props;
  const observations = summary?.total_observations ?? 0;
  const overall = status?.overall?.status;
  const running = overall === 'running';
  const withHistory = props.cities.filter((city) => city.forecast?.sources?.some(isClimatology)).length;
  const stations = status?.stations ?? [];

  const summaryRow = (
    <>
      <span class="text-2xl">📊</span>
      <div>
        <div class="font-semibold">NOAA Historical Climatology</div>
        <div class="text-sm text-muted">
          {summary && observations > 0 ? (
            `${formatCount(observations)} observations across ${summary.cities_with_data} cities · ${summary.date_range.first} → ${summary.date_range.last}`
          ) : running ? (
            <span class="text-warning">Ingestion in progress...</span>
          ) : (
            'No historical data yet — set noaa_cdo_token to start ingesting'
          )}
        </div>
      </div>
      <div class="ml-auto flex items-center gap-3 text-sm">
        {running ? (
          <span class="flex items-center gap-1.5 text-warning">
            <Dot look={DOTS.fetching} />
            Ingesting
          </span>
        ) : (
          (overall === 'complete' || observations > 0) && (
            <span class="flex items-center gap-1.5 text-positive">
              <Dot look={DOTS.complete} />
              Active
            </span>
          )
        )}
        {withHistory > 0 && (
          <Pill tone="purple">
            {withHistory}/{props.cities.length} cities using history
          </Pill>
        )}
      </div>
    </>
  );

  return (
    <Disclosure open={props.open} onToggle={props.onToggle} summary={summaryRow} marker="triangle" bodyLook="flex flex-col gap-4 p-4">
      {summary && observations > 0 && (
        <div class="grid grid-cols-2 gap-3 md:grid-cols-4">
          <StatCard label="Total Observations" value={compactCount(observations)} />
          <StatCard label="Climatology Entries" value={compactCount(summary.total_climatology_entries)} />
          <StatCard label="Cities With Data" value={`${summary.cities_with_data} / ${summary.configured_cities}`} />
          <StatCard
            label="Date Range"
            value={
              summary.date_range.first === 'N/A'
                ? '—'
                : `${summary.date_range.first.slice(0, 4)} → ${summary.date_range.last.slice(0, 4)}`
            }
          />
        </div>
      )}
      {stations.length > 0 && (
        <div>
          <h3 class={CAPTION}>Station Ingestion Status</h3>
          <div class="grid max-h-64 grid-cols-2 gap-x-6 gap-y-1 overflow-y-auto text-sm">
            {stations.map((station) => (
              <div key={station.station_id} class="flex items-center gap-2">
                <Dot look={DOTS[station.status] ?? DOTS.other} />
                <span>{station.city_key}</span>
                <span class="font-mono text-xs text-faint">{station.station_id}</span>
                <span class="ml-auto text-xs text-muted">
                  {station.total_records > 0 ? `${compactCount(station.total_records)} records` : station.status}
                </span>
              </div>
            ))}
          </div>
        </div>
      )}
      <p class="rounded-lg border border-history/30 bg-history/10 p-3 text-xs text-history">
        <strong>How it works:</strong>
        {NOTE}
      </p>
    </Disclosure>
  );
}

function CityCard(props: { city: WeatherCity; filter: MarketFilter; open: boolean; onToggle: () => void }) {
  const { city } = props;
  const forecast = city.forecast;
  const sources = forecast?.sources ?? [];
  const markets = city.markets ?? [];
  const shown = markets.filter((market) => passes(market, props.filter));

  const summary = (
    <>
      <span class="text-xl">{city.signals_generated > 0 ? '🎯' : '🌤️'}</span>
      <div>
        <div class="font-semibold">{city.name}</div>
        {forecast && (
          <div class="text-xs text-muted">
            {shortNumber(forecast.ensemble_mean)}°F ± {shortNumber(forecast.ensemble_std)}° — {forecast.source_count} sources
            {sources.some(isClimatology) && <span class="text-history"> +history</span>}
          </div>
        )}
      </div>
      <div class="ml-auto flex items-center gap-3 text-sm">
        {city.signals_generated > 0 && <Pill tone="green">{plural(city.signals_generated, 'signal')}</Pill>}
        <span class="text-muted">{plural(markets.length, 'market')}</span>
      </div>
    </>
  );

  return (
    <Disclosure open={props.open} onToggle={props.onToggle} summary={summary} marker="triangle" bodyLook="flex flex-col gap-4 p-4">
      {forecast && sources.length > 0 && (
        <div>
          <h3 class={CAPTION}>Forecast Sources</h3>
          <div class="flex flex-wrap gap-2">
            {sources.map((source) => (
              <Pill key={source.name} tone={isClimatology(source) ? 'purple' : 'grey'}>
                {isClimatology(source) && '📊 '}
                {source.name} <span class="font-mono">{shortNumber(source.high_temp)}°F</span> w:{source.weight}
              </Pill>
            ))}
            <Pill tone="green">
              Ensemble <span class="font-mono">{shortNumber(forecast.ensemble_mean)}°F</span> ±{shortNumber(forecast.ensemble_std)}°
            </Pill>
          </div>
          <Distribution forecast={forecast} markets={markets} historical={sources.find(isClimatology)} />
        </div>
      )}
      {shown.length === 0 ? (
        <p class="text-sm text-muted">No markets match the current filter</p>
      ) : (
        <MarketTable markets={shown} />
      )}
    </Disclosure>
  );
}

function Mark(props: { at: number; look: string; label?: string; below?: boolean; title?: string }) {
  return (
    <div class={`absolute inset-y-0 w-0.5 ${props.look}`} style={{ left: `${props.at}%` }} title={props.title}>
      {props.label && (
        <span
          class={`absolute left-1/2 -translate-x-1/2 font-mono text-[10px] whitespace-nowrap ${props.below ? 'top-full' : 'bottom-full'}`}
        >
          {props.label}
        </span>
      )}
    </div>
  );
}

function Distribution(props: { forecast: CityForecast; markets: WeatherMarket[]; historical?: ForecastSource }) {
  const thresholds = [...new Set(props.markets.flatMap((m) => (m.threshold === null ? [] : [m.threshold])))].sort((a, b) => a - b);
  if (thresholds.length === 0) return null;
  const { ensemble_mean: mean, ensemble_std: spread } = props.forecast;
  const h = props.historical?.high_temp;
  const scale = distribution(thresholds, mean, spread, h);
  const signalled = new Set(props.markets.filter(isSignal).map((m) => m.threshold));

  return (
    <div class="mt-4">
      <h3 class={CAPTION}>Temperature Distribution</h3>
      <div class="relative mt-5 mb-4 h-8 rounded bg-page">
        <div
          class="absolute inset-y-0 bg-info/25"
          style={{ left: `${scale.at(mean - spread)}%`, width: `${scale.at(mean + spread) - scale.at(mean - spread)}%` }}
        />
        {h !== undefined && (
          <Mark at={scale.at(h)} look="bg-history text-history" title={`Historical avg: ${shortNumber(h)}°F`} label={`H:${shortNumber(h)}°`} below />
        )}
        <Mark at={scale.at(mean)} look="bg-accent" />
        {thresholds.map((t) => (
          <Mark key={t} at={scale.at(t)} look={signalled.has(t) ? 'bg-accent text-positive' : 'bg-muted text-muted'} label={`${t}°`} />
        ))}
      </div>
      <div class="flex justify-between gap-3 font-mono text-xs text-muted">
        <span>{fixed(scale.lower, 0)}°F</span>
        <span class="flex gap-4">
          {h !== undefined && <span class="text-history">◆ {shortNumber(h)}°F historical</span>}
          <span class="text-accent-bright">▲ {shortNumber(mean)}°F ensemble</span>
        </span>
        <span>{fixed(scale.upper, 0)}°F</span>
      </div>
    </div>
  );
}

const COLUMNS: Column<WeatherMarket>[] = [
  ['Market', (m) => m.ticker, 'text-xs'],
  ['Thresh', (m) => (m.threshold === null ? '—' : `${m.threshold}°`)],
  ['Price', (m) => price(m.market_price)],
  ['Vol', (m) => (m.volume ? formatCount(m.volume) : '—')],
  ['Our P', (m) => (m.our_prob === null ? '—' : `${percent(m.our_prob)}%`)],
  [
    'Edge',
    (m) => (m.edge === null ? '—' : `${m.edge > 0 ? '+' : ''}${percent(m.edge)}%`),
    (m) => TEXT[m.edge !== null && m.edge >= 0.1 ? 'green' : 'grey'],
  ],
  ['Decision', (m) => <DecisionBadge market={m} />],
  [
    'Reason',
    (m) => (
      <div class="max-w-xs truncate" title={m.reason}>
        {m.reason}
      </div>
    ),
    'font-sans text-xs text-muted',
  ],
];

function MarketTable(props: { markets: WeatherMarket[] }) {
  return (
    <Table
      columns={COLUMNS}
      rows={props.markets}
      rowKey={(m) => m.ticker}
      rowLook={(m) => (isSignal(m) ? 'bg-accent/10' : '')}
      class="font-mono"
    />
  );
}

function DecisionBadge(props: { market: WeatherMarket }) {
  const name = decisionName(props.market.decision);
  if (name === 'Signal') return <Pill tone={props.market.side === 'YES' ? 'green' : 'red'}>{props.market.side}</Pill>;
  const known = DECISIONS[name];
  return <Pill tone={known?.tone ?? 'grey'}>{known?.badge ?? name}</Pill>;
}
