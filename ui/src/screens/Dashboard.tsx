// Dashboard: the engine's state at a glance, refreshed every 5 s.
import type { ComponentChildren } from 'preact';
import { useMemo, useState } from 'preact/hooks';

import { api } from '../api/client';
import type { DailyStats, DashboardData, ExchangeStatus, Position, ScannerStatus, WeatherAnalysis } from '../api/types';
import { CATEGORIES, findCategory } from '../categories';
import { Banner } from '../components/Banner';
import { primaryButton } from '../components/buttons';
import { Chart, type ChartSeries } from '../components/Chart';
import { Dot } from '../components/Dot';
import { ListRow } from '../components/ListRow';
import { cardLook, EmptyText, Panel, ScreenHeader, StatCard } from '../components/Panel';
import { CategoryBadge, Pill } from '../components/Pill';
import { Switch } from '../components/Switch';
import { type Column, Table } from '../components/Table';
import { gainTone, sideTone, TEXT } from '../components/tones';
import { engineNotices, environmentBadge } from '../exchange';
import {
  ago,
  capitalize,
  clockTime,
  dollars,
  fixed,
  formatCount,
  formatPercent,
  monthDay,
  plural,
  signedDollars,
  uptime,
} from '../format';
import { ofTypes, useAlive, useRefresh } from '../refresh';

const GREEN = 'var(--color-accent)';
const RED = 'var(--color-danger)';
const AUTO_BET: string[] = CATEGORIES.filter((c) => c.autoBet).map((c) => c.key);
const TOUR = [
  'Your portfolio at a glance — green is gains, red is losses.',
  'Active scanners find edges automatically across markets.',
  'When scanners find an edge, signals appear in the Signals page.',
  'Fine-tune scanners, risk limits, and API keys anytime in Settings.',
];

const POSITION_COLUMNS: Column<Position>[] = [
  ['Ticker', (p) => <span title={p.ticker}>{p.ticker}</span>, 'truncate'],
  ['Side', (p) => <span class={TEXT[sideTone(p.side)]}>{p.side.toUpperCase()}</span>],
  ['Contracts', (p) => `×${p.count}`],
  ['Avg Price', (p) => dollars(p.avg_price)],
  ['Current', (p) => dollars(p.current_price)],
  ['P&L', (p) => <span class={TEXT[gainTone(p.unrealized_pnl)]}>{signedDollars(p.unrealized_pnl)}</span>],
];

interface Loaded {
  dashboard: DashboardData;
  weather: WeatherAnalysis | null;
  scanners: ScannerStatus[] | undefined;
  // Null when the route fails: the header then shows no environment rather than a stale one.
  exchange: ExchangeStatus | null;
}

async function load(): Promise<Loaded> {
  const [dashboard, weather, scanners, exchange] = await Promise.all([
    api.getDashboard(),
    api.getWeatherAnalysis().catch(() => null),
    api.getScannerStatus().then(
      (s) => s.scanners,
      () => undefined,
    ),
    api.getExchangeStatus().catch(() => null),
  ]);
  return { dashboard, weather, scanners, exchange };
}

// The running result of the days, oldest first: the exact sum, each point rounded to cents.
export function cumulative(days: DailyStats[]): number[] {
  let sum = 0;
  return days.map((d) => Math.round((sum += d.pnl) * 100) / 100);
}

function scannerLine(s: ScannerStatus): string {
  if (!s.enabled) return 'disabled';
  return s.last_run ? `last run ${ago(s.last_run)}` : 'waiting for first scan...';
}

// Everything a trade, a signal, a scan or the engine's state changes.
const DASHBOARD_EVENTS = ofTypes(
  'NewSignal',
  'SignalUpdated',
  'TradeExecuted',
  'TradeSettled',
  'BalanceUpdated',
  'PositionUpdated',
  'PositionClosed',
  'DailyPnlUpdated',
  'EngineStatusChanged',
  'ScanCompleted',
);

export function Dashboard() {
  const alive = useAlive();
  const { data, error, loading, reload } = useRefresh(load, { fallback: 'Failed to load dashboard', every: 5000, events: DASHBOARD_EVENTS });
  const [autoBet, setAutoBet] = useState<Record<string, boolean>>(() => Object.fromEntries(AUTO_BET.map((c) => [c, true])));
  const [tourStep, setTourStep] = useState(localStorage.getItem('tour_complete') === 'true' ? -1 : 0);

  const days = data?.dashboard.daily_stats;
  const charts = useMemo(() => {
    const oldest = [...(days ?? [])].reverse();
    return {
      labels: oldest.map((d) => monthDay(d.date)),
      pnl: [{ label: 'Cumulative P&L', color: GREEN, values: cumulative(oldest) }] as ChartSeries[],
      trades: [
        { label: 'Wins', color: GREEN, values: oldest.map((d) => d.wins) },
        { label: 'Losses', color: RED, values: oldest.map((d) => d.losses) },
      ] as ChartSeries[],
    };
  }, [days]);

  if (loading && !data) {
    return (
      <div class="flex flex-col items-center gap-3 py-20 text-muted">
        <span class="h-8 w-8 animate-spin rounded-full border-2 border-line border-t-accent" />
        Loading dashboard...
      </div>
    );
  }

  const portfolio = data?.dashboard.portfolio;
  const status = data?.dashboard.engine_status;
  const badge = data?.exchange ? environmentBadge(data.exchange) : null;
  const positions = portfolio?.open_positions ?? [];
  const positionsValue = positions.reduce((sum, p) => sum + p.current_price * p.count, 0);
  const recent = data?.dashboard.recent_trades.slice(0, 8) ?? [];
  const signals = data?.dashboard.active_signals.slice(0, 8) ?? [];

  const toggleScanner = async (s: ScannerStatus) => {
    try {
      await api.toggleScanner(s.name, !s.enabled);
    } catch {
      // the next refresh shows the switch as the engine has it
    }
    if (alive()) void reload();
  };
  const toggleAutoBet = (category: string) => {
    const enabled = !autoBet[category];
    setAutoBet({ ...autoBet, [category]: enabled });
    api.toggleAutoBet(category, enabled).catch(() => undefined);
  };
  const endTour = () => {
    localStorage.setItem('tour_complete', 'true');
    setTourStep(-1);
  };

  return (
    <div class="flex flex-col gap-6">
      <ScreenHeader title="Dashboard" subtitle="Real-time overview of your trading engine">
        {(status || badge) && (
          <div class="flex flex-wrap items-center gap-2 text-sm text-muted">
            {badge && (
              <Pill tone={badge.tone} title={badge.title}>
                {badge.text}
              </Pill>
            )}
            {status && (
              <>
                <Dot look={status.running ? 'animate-pulse bg-accent' : 'bg-danger'} />
                <span>
                  v{status.version} · Up {uptime(status.uptime_seconds)}
                </span>
                {status.active_scanners.map((name) => (
                  <Pill key={name} tone="amber">
                    {name}
                  </Pill>
                ))}
              </>
            )}
          </div>
        )}
      </ScreenHeader>
      {error && <Banner kind="error" text={error} />}
      {data?.exchange && engineNotices(data.exchange).map((n) => <Banner key={n.text} kind={n.kind} text={n.text} />)}

      <div class="grid grid-cols-2 gap-4 xl:grid-cols-4">
        <StatCard
          emoji="💰"
          label="Balance"
          value={portfolio ? dollars(portfolio.balance) : '$--'}
          tone={portfolio && portfolio.balance > 0 ? 'green' : 'red'}
        />
        <StatCard
          emoji="📊"
          label="Portfolio Value"
          value={portfolio ? dollars(portfolio.portfolio_value) : '$--'}
          tone={portfolio && portfolio.portfolio_value > 0 ? 'green' : undefined}
          sub={positions.length > 0 ? `${positions.length} open position${positions.length > 1 ? 's' : ''}` : undefined}
        />
        <StatCard
          emoji={!portfolio || portfolio.daily_pnl >= 0 ? '📈' : '📉'}
          label="Daily P&L"
          value={portfolio ? signedDollars(portfolio.daily_pnl) : '$--'}
          tone={gainTone(portfolio?.daily_pnl ?? 0)}
        />
        <StatCard
          emoji="🎯"
          label="Win Rate"
          value={!portfolio ? '--%' : portfolio.total_trades > 0 ? formatPercent(portfolio.win_rate) : 'N/A'}
          tone="amber"
          sub={
            portfolio && portfolio.total_trades > 0
              ? `${portfolio.wins}W / ${portfolio.losses}L (${portfolio.total_trades} trades)`
              : 'No settled trades yet'
          }
        />
      </div>

      <div class="grid gap-4 lg:grid-cols-2">
        <Panel title="Active Scanners">
          {(data?.scanners ?? []).map((s) => (
            <Row key={s.name} icon={findCategory(s.name)?.emoji ?? '⚾'} title={capitalize(s.name)} line={scannerLine(s)}>
              <Switch name={`scanner-${s.name}`} checked={s.enabled} onChange={() => void toggleScanner(s)} />
            </Row>
          ))}
        </Panel>
        <Panel title="Market Auto-Bet">
          {AUTO_BET.map((category) => (
            <Row
              key={category}
              title={`${capitalize(category)} Markets`}
              line={autoBet[category] ? 'actively placing bets' : 'signals only, no bets'}
            >
              <Switch name={`auto-bet-${category}`} checked={autoBet[category]} onChange={() => toggleAutoBet(category)} />
            </Row>
          ))}
        </Panel>
      </div>

      <Panel title="Open Positions" right={`${plural(positions.length, 'position')} · value ${dollars(positionsValue)}`}>
        {positions.length === 0 ? (
          <p class="text-sm text-muted">No open positions — the engine will find opportunities on its next scan</p>
        ) : (
          <Table columns={POSITION_COLUMNS} rows={positions} rowKey={(p) => `${p.ticker}-${p.side}`} class="table-fixed font-mono" />
        )}
      </Panel>

      {data?.weather && <WeatherPanel weather={data.weather} />}

      <div class="grid gap-4 lg:grid-cols-2">
        <ChartPanel title="Cumulative P&L" empty="P&L chart populates as trades settle" labels={charts.labels} series={charts.pnl} kind="line" />
        <ChartPanel title="Daily Trades" empty="Trade chart populates as trades execute" labels={charts.labels} series={charts.trades} kind="bars" />
      </div>

      <div class="grid gap-4 lg:grid-cols-2">
        <Panel title="Recent Trades">
          {recent.length === 0 ? (
            <EmptyText message="No trades yet" hint="Trades appear when signals are approved and executed" />
          ) : (
            recent.map((t) => (
              <ListRow key={t.id}>
                <span class={`w-8 font-semibold ${TEXT[sideTone(t.side)]}`}>{t.side.toUpperCase()}</span>
                <span class="flex-1 truncate font-mono">{t.ticker}</span>
                <span class="text-muted">×{t.count}</span>
                {t.pnl === null ? (
                  <span class="text-muted">{t.status}</span>
                ) : (
                  <span class={`font-mono ${TEXT[gainTone(t.pnl)]}`}>{signedDollars(t.pnl)}</span>
                )}
              </ListRow>
            ))
          )}
        </Panel>
        <Panel title="Active Signals">
          {signals.length === 0 ? (
            <EmptyText message="No active signals" hint="Signals expire after 2 hours — check the Weather tab for analysis" />
          ) : (
            signals.map((s) => (
              <ListRow key={s.id}>
                <CategoryBadge category={s.category} palette="dashboard" />
                <span class="flex-1 truncate font-mono">{s.ticker}</span>
                <span class={`font-mono ${TEXT.green}`}>{formatPercent(s.edge)} edge</span>
                <Pill tone={s.status === 'pending' ? 'yellow' : 'green'}>{s.status}</Pill>
              </ListRow>
            ))
          )}
        </Panel>
      </div>

      {tourStep >= 0 && (
        <div class="fixed inset-0 z-50 flex items-center justify-center bg-black/60" role="dialog">
          <div class={`w-96 ${cardLook} p-5`}>
            <div class="mb-4 flex gap-1">
              {TOUR.map((_, i) => (
                <span key={i} class={`h-1 flex-1 rounded-full ${i <= tourStep ? 'bg-accent' : 'bg-faint'}`} />
              ))}
            </div>
            <p class="mb-5">{TOUR[tourStep]}</p>
            <div class="flex justify-between">
              <button class="text-sm text-muted hover:text-ink" onClick={endTour}>
                Skip tour
              </button>
              <button class={primaryButton} onClick={tourStep === TOUR.length - 1 ? endTour : () => setTourStep(tourStep + 1)}>
                {tourStep === TOUR.length - 1 ? 'Done' : 'Next'}
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}

function Row(props: { icon?: string; title: string; line: string; children: ComponentChildren }) {
  return (
    <ListRow spacing="gap-3 py-2.5">
      {props.icon && <span class="text-xl">{props.icon}</span>}
      <div class="flex-1">
        <div class="text-sm font-medium">{props.title}</div>
        <div class="text-xs text-muted">{props.line}</div>
      </div>
      {props.children}
    </ListRow>
  );
}

function ChartPanel(props: { title: string; empty: string; labels: string[]; series: ChartSeries[]; kind: 'line' | 'bars' }) {
  return (
    <Panel title={props.title}>
      {props.labels.length === 0 ? (
        <div class="flex h-60 flex-col items-center justify-center">
          <EmptyText message="No trading history yet" hint={props.empty} />
        </div>
      ) : (
        <Chart labels={props.labels} series={props.series} kind={props.kind} height={240} />
      )}
    </Panel>
  );
}

function WeatherPanel(props: { weather: WeatherAnalysis }) {
  const w = props.weather;
  const cities = w.cities ?? [];
  const withSignals = cities.filter((c) => c.signals_generated > 0);
  const figures: [string, number, string][] = [
    ['Cities Scanned', cities.length, ''],
    ['Markets Analyzed', w.total_markets_scanned ?? 0, ''],
    ['Signals Found', w.total_signals ?? 0, TEXT.green],
    ['Filtered Out', w.total_markets_skipped ?? 0, ''],
  ];
  return (
    <Panel title="🌡️ Weather Intelligence" right={w.scanned_at ? `Last scan: ${clockTime(w.scanned_at)}` : 'Awaiting first scan...'}>
      {cities.length === 0 ? (
        <p class="text-sm text-muted">Engine is running — weather scan happens every 15 minutes. First scan will appear here.</p>
      ) : (
        <>
          <div class="mb-4 grid grid-cols-4 gap-3 text-center">
            {figures.map(([label, value, tone]) => (
              <div key={label}>
                <div class={`font-mono text-xl font-bold ${tone}`}>{formatCount(value)}</div>
                <div class="text-xs text-muted">{label}</div>
              </div>
            ))}
          </div>
          {withSignals.length === 0 ? (
            <p class="text-sm text-muted">
              No trading signals found in the last scan — all markets filtered by edge/volume/price criteria.
            </p>
          ) : (
            <>
              <h3 class="mb-2 text-sm font-semibold">Cities with Trading Signals</h3>
              <div class="grid grid-cols-2 gap-2 md:grid-cols-4">
                {withSignals.slice(0, 8).map((c) => (
                  <div key={c.key} class="rounded-lg border border-line bg-page p-2 text-sm" data-testid="signal-city">
                    <div class="flex justify-between">
                      <span>{c.name}</span>
                      <span class={TEXT.green}>{c.signals_generated} sig</span>
                    </div>
                    {c.forecast && (
                      <div class="font-mono text-xs text-soft">
                        {fixed(c.forecast.ensemble_mean, 1)}°F ± {fixed(c.forecast.ensemble_std, 1)}{' '}
                        <span class="text-faint">({c.forecast.source_count} src)</span>
                      </div>
                    )}
                  </div>
                ))}
              </div>
            </>
          )}
        </>
      )}
    </Panel>
  );
}
