// Markets: what the engine has gathered, one category per tab, with a scan on demand.
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';

import { api } from '../api/client';
import type { Market, MarketList, NhlData, PoliticalData, PoliticalSentiment, WeatherForecast } from '../api/types';
import { CATEGORIES } from '../categories';
import { Banner } from '../components/Banner';
import { primaryButton } from '../components/buttons';
import { EmptyPanel, LoadingPanel, Panel, ScreenHeader } from '../components/Panel';
import { CategoryBadge } from '../components/Pill';
import { type Column, Table } from '../components/Table';
import { type Tone, TEXT } from '../components/tones';
import { cents, fixed, formatCount, hourMinute, shortDateTime } from '../format';
import { errorText, ofTypes, useAlive, useLater, useRefresh } from '../refresh';

interface TabData {
  all: MarketList;
  weather: WeatherForecast[];
  political: PoliticalData;
  nhl: NhlData;
  mlb: Market[];
}
type TabKey = keyof TabData;

const TABS: { key: TabKey; emoji: string; label: string }[] = [
  { key: 'all', emoji: '📊', label: 'All Markets' },
  ...CATEGORIES.filter((c) => c.marketsTab).map((c) => ({ key: c.key as TabKey, emoji: c.emoji, label: c.label })),
];

const LOADERS: { [K in TabKey]: () => Promise<TabData[K]> } = {
  all: () => api.getMarkets(),
  weather: async () => (await api.getWeatherData()).forecasts,
  political: () => api.getPoliticalData(),
  nhl: () => api.getNhlData(),
  mlb: async () => (await api.getMarkets('mlb')).markets,
};

const grid = 'grid grid-cols-1 gap-4 md:grid-cols-2 lg:grid-cols-3';
const link = 'text-sm text-accent-bright hover:underline';

export function Markets() {
  const alive = useAlive();
  const later = useLater();
  const [tab, setTab] = useState<TabKey>('all');
  const { data, error, loading, reload } = useRefresh(
    async (): Promise<Partial<TabData>> => ({ [tab]: await LOADERS[tab]() }),
    { fallback: 'Failed to load data', every: 15000, key: tab, loadingEachTime: true, events: ofTypes('ScanCompleted') },
  );
  const [scanning, setScanning] = useState(false);
  const [scanMessage, setScanMessage] = useState<string | null>(null);
  const label = TABS.find((t) => t.key === tab)!.label;

  const scan = async () => {
    setScanning(true);
    setScanMessage(null);
    let message: string;
    let ok = false;
    try {
      message = `✅ ${(await api.triggerScan(tab === 'all' ? null : tab)).message}`;
      ok = true;
    } catch (e) {
      message = `❌ ${errorText(e, 'Scan failed')}`;
    }
    if (!alive()) return;
    setScanMessage(message);
    setScanning(false);
    // The engine scans in the background; its results reach the store a little later.
    if (ok) later(2000, () => void reload());
  };

  return (
    <div class="flex flex-col gap-4">
      <ScreenHeader title="Markets" subtitle="Live market data across all categories">
        <button class={`${primaryButton} flex items-center gap-2`} disabled={scanning} onClick={() => void scan()}>
          <span class={scanning ? 'inline-block animate-spin' : 'inline-block'}>⟳</span>
          {scanning ? 'Scanning...' : `Scan ${tab === 'all' ? 'All' : label}`}
        </button>
      </ScreenHeader>
      {scanMessage && (
        <Banner kind={scanMessage.startsWith('✅') ? 'success' : 'error'} text={scanMessage} onClose={() => setScanMessage(null)} />
      )}
      <nav class="flex gap-1 overflow-x-auto border-b border-line">
        {TABS.map((t) => (
          <button
            key={t.key}
            class={`-mb-px border-b-2 px-4 py-2 text-sm whitespace-nowrap ${
              t.key === tab ? 'border-accent text-accent-bright' : `border-transparent ${TEXT.grey} hover:text-white`
            }`}
            onClick={() => setTab(t.key)}
          >
            {t.emoji} {t.label}
          </button>
        ))}
      </nav>
      {error && <Banner kind="error" text={error} />}
      {loading ? (
        <LoadingPanel text={`Loading ${label}...`} />
      ) : (
        <>
          {tab === 'all' && <AllView list={data?.all} />}
          {tab === 'weather' && <WeatherView forecasts={data?.weather} />}
          {tab === 'political' && data?.political && <PoliticalView data={data.political} />}
          {tab === 'nhl' && <NhlView data={data?.nhl} />}
          {tab === 'mlb' && <MlbView markets={data?.mlb} />}
        </>
      )}
    </div>
  );
}

function AllView(props: { list?: MarketList }) {
  const list = props.list;
  if (!list?.markets.length) {
    return <EmptyPanel message="No cached markets" hint="Markets populate after the engine runs its first scan" />;
  }
  return (
    <Panel title={`${list.total} markets tracked`}>
      <MarketTable markets={list.markets} yes="green" withCategory />
    </Panel>
  );
}

// The All view adds the category and names volume "Vol"; the category views colour "Yes" their own way.
function MarketTable(props: { markets: Market[]; yes: Tone; withCategory?: boolean }) {
  const cat = props.withCategory;
  const columns: Column<Market>[] = [
    ['Ticker', (m) => m.ticker, 'font-mono text-xs'],
    [
      'Title',
      (m) => (
        <div class="max-w-xs truncate" title={m.title}>
          {m.title}
        </div>
      ),
    ],
    ...(cat ? [['Cat', (m: Market) => <CategoryBadge category={m.category} />] as Column<Market>] : []),
    ['Yes', (m) => cents(m.yes_price), `font-mono ${TEXT[props.yes]}`],
    ['No', (m) => cents(m.no_price), `font-mono ${TEXT.red}`],
    [cat ? 'Vol' : 'Volume', (m) => formatCount(m.volume), 'font-mono'],
    ['OI', (m) => formatCount(m.open_interest), 'font-mono'],
    ['Closes', (m) => shortDateTime(m.close_time), `whitespace-nowrap ${TEXT.grey}`],
  ];
  return <Table columns={columns} rows={props.markets} rowKey={(m) => m.ticker} />;
}

// A small label over a figure, as the cards show them.
function Figure(props: { label: string; children: ComponentChildren; tone?: string }) {
  return (
    <div>
      <div class={`text-xs ${TEXT.grey}`}>{props.label}</div>
      <div class={`font-mono ${props.tone ?? ''}`}>{props.children}</div>
    </div>
  );
}

const figureRow = 'mt-3 grid grid-cols-3 gap-2 border-t border-line pt-3 text-sm';

function WeatherView(props: { forecasts?: WeatherForecast[] }) {
  if (!props.forecasts?.length) {
    return <EmptyPanel message="No weather data yet" hint="Forecasts appear after the weather scanner runs" />;
  }
  return (
    <div class={grid}>
      {props.forecasts.map((f) => (
        <Panel key={f.city_key}>
          <div class="flex items-start justify-between gap-3">
            <div>
              <h3 class="font-semibold">{f.city}</h3>
              <p class={`text-xs ${TEXT.grey}`}>{f.date}</p>
            </div>
            <div class="text-right">
              <div class={`font-mono text-3xl font-bold ${TEXT.sky}`}>{fixed(f.high_temp, 0)}°</div>
              <div class={`text-xs ${TEXT.grey}`}>Low: {fixed(f.low_temp, 0)}°</div>
            </div>
          </div>
          <div class={figureRow}>
            <Figure label="Ensemble Mean">{fixed(f.ensemble_mean, 1)}°</Figure>
            <Figure label="Std Dev">±{fixed(f.ensemble_std, 1)}°</Figure>
          </div>
        </Panel>
      ))}
    </div>
  );
}

function trendArrow(trend: string): [string, Tone] {
  if (trend === 'bullish') return ['↑', 'green'];
  if (trend === 'bearish') return ['↓', 'red'];
  return ['→', 'grey'];
}

function PoliticalView(props: { data: PoliticalData }) {
  const { sentiments, recent_posts: recent } = props.data;
  return (
    <div class="flex flex-col gap-4">
      {sentiments.length === 0 ? (
        <EmptyPanel message="No political sentiment data yet" hint="Data appears after the political scanner processes posts" />
      ) : (
        <div class={grid}>
          {sentiments.map((s) => (
            <TopicCard key={s.topic} topic={s} />
          ))}
        </div>
      )}
      {recent.length > 0 && (
        <Panel title="Recent High-Impact Posts">
          <ul class="flex flex-col gap-3">
            {recent.slice(0, 10).map((p, i) => (
              <li key={i} class="text-sm">
                <p>{p.content}</p>
                <p class={`text-xs ${TEXT.grey}`}>
                  @{p.author} · Impact: {fixed(p.impact, 1)} · Sent: {fixed(p.sentiment, 2)}
                </p>
              </li>
            ))}
          </ul>
        </Panel>
      )}
    </div>
  );
}

function TopicCard(props: { topic: PoliticalSentiment }) {
  const s = props.topic;
  const [arrow, tone] = trendArrow(s.trend);
  const sentimentTone: Tone = s.avg_sentiment > 0 ? 'green' : s.avg_sentiment < 0 ? 'red' : 'grey';
  return (
    <Panel>
      <div class="flex items-center justify-between">
        <h3 class="font-semibold">{s.topic}</h3>
        <span class={`text-xl ${TEXT[tone]}`}>{arrow}</span>
      </div>
      <div class={figureRow}>
        <Figure label="Posts">{s.post_count}</Figure>
        <Figure label="Sentiment" tone={TEXT[sentimentTone]}>
          {fixed(s.avg_sentiment, 2)}
        </Figure>
        <Figure label="Impact" tone={TEXT.amber}>
          {fixed(s.avg_impact, 1)}
        </Figure>
      </div>
      {s.top_posts.length > 0 && (
        <div class="mt-3 flex flex-col gap-1">
          {s.top_posts.map((p, i) => (
            <p key={i} class={`truncate text-xs ${TEXT.grey}`} title={p.content}>
              @{p.author}: {p.content}
            </p>
          ))}
        </div>
      )}
    </Panel>
  );
}

function NhlView(props: { data?: NhlData }) {
  const games = props.data?.games ?? [];
  const markets = props.data?.markets ?? [];
  if (!games.length && !markets.length) {
    return <EmptyPanel message="No NHL data yet" hint="NHL games and markets appear after the NHL scanner runs" />;
  }
  return (
    <div class="flex flex-col gap-6">
      {games.length > 0 && (
        <section>
          <h3 class="mb-3 font-semibold">Today's Games</h3>
          <div class={grid}>
            {games.map((g, i) => (
              <Panel key={i}>
                <div class="flex items-center justify-between gap-3">
                  <div class="font-semibold">
                    {g.away_team} <span class={TEXT.grey}>@</span> {g.home_team}
                  </div>
                  <div class={`text-sm ${TEXT.grey}`}>{hourMinute(g.start_time)}</div>
                </div>
                <div class={figureRow}>
                  <Figure label="Projected Total" tone={TEXT.orange}>
                    {fixed(g.projected_total, 1)}
                  </Figure>
                  <Figure label="Away GF/G">{fixed(g.away_gf_avg, 1)}</Figure>
                  <Figure label="Home GF/G">{fixed(g.home_gf_avg, 1)}</Figure>
                </div>
                {g.market_count > 0 && <p class={`mt-2 text-xs ${TEXT.grey}`}>{g.market_count} markets tracked</p>}
              </Panel>
            ))}
          </div>
        </section>
      )}
      {markets.length > 0 && (
        <section>
          <h3 class="mb-3 font-semibold">NHL Markets</h3>
          <Panel>
            <MarketTable markets={markets} yes="orange" />
          </Panel>
        </section>
      )}
    </div>
  );
}

// The full MLB screen is reached by loading the page again, as an ordinary link does.
function MlbView(props: { markets?: Market[] }) {
  if (!props.markets?.length) {
    return (
      <EmptyPanel message="No MLB markets yet" hint="MLB markets appear after the MLB scanner runs">
        <a href="/mlb" class={`mt-4 inline-block ${link}`}>
          → Go to full MLB Dashboard for games, bullpen, and signals
        </a>
      </EmptyPanel>
    );
  }
  return (
    <section>
      <div class="mb-3 flex items-center justify-between">
        <h3 class="font-semibold">MLB Markets</h3>
        <a href="/mlb" class={link}>
          Full MLB Dashboard →
        </a>
      </div>
      <Panel>
        <MarketTable markets={props.markets} yes="red" />
      </Panel>
    </section>
  );
}
