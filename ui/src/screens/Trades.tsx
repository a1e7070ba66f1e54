// Trade History: the engine's trades, 25 a page, filtered by category.
import { useState } from 'preact/hooks';

import { api } from '../api/client';
import type { Trade } from '../api/types';
import { CATEGORIES } from '../categories';
import { Banner } from '../components/Banner';
import { secondaryButton } from '../components/buttons';
import { EmptyPanel, LoadingPanel, Panel, ScreenHeader, StatCard } from '../components/Panel';
import { CategoryBadge } from '../components/Pill';
import { type Column, Table } from '../components/Table';
import { gainTone, sideTone, TEXT } from '../components/tones';
import { capitalize, cents, dollars, shortDateTime, signedDollars } from '../format';
import { ofTypes, useRefresh } from '../refresh';
import { useTradeExport } from '../tradeExport';

const PAGE_SIZE = 25;
const FILTERS: string[] = ['all', ...CATEGORIES.filter((c) => c.tradesFilter).map((c) => c.key)];

const STATUS_TEXT: Record<string, string> = {
  submitted: TEXT.yellow,
  executed: TEXT.blue,
  settled: TEXT.green,
  canceled: TEXT.grey,
  failed: TEXT.red,
};

const COLUMNS: Column<Trade>[] = [
  ['Time', (t) => <span class="whitespace-nowrap text-soft">{shortDateTime(t.created_at)}</span>],
  ['Ticker', (t) => t.ticker, 'font-mono'],
  ['Category', (t) => <CategoryBadge category={t.category} palette="review" />],
  ['Side', (t) => <span class={TEXT[sideTone(t.side)]}>{t.side.toUpperCase()}</span>],
  ['Qty', (t) => t.count, 'font-mono'],
  ['Price', (t) => cents(t.price), 'font-mono'],
  ['Cost', (t) => dollars(t.cost), 'font-mono'],
  [
    'P&L',
    (t) =>
      t.pnl === null ? (
        <span class="text-muted">--</span>
      ) : (
        <span class={`font-mono ${TEXT[gainTone(t.pnl)]}`}>{signedDollars(t.pnl)}</span>
      ),
  ],
  ['Status', (t) => <span class={STATUS_TEXT[t.status] ?? 'text-soft'}>{t.status}</span>],
];

export function Trades() {
  const [filter, setFilter] = useState('all');
  const [page, setPage] = useState(0);
  const { data, error, loading } = useRefresh(
    async () => {
      const offset = page * PAGE_SIZE;
      const params: Record<string, string> = { limit: String(PAGE_SIZE), offset: String(offset) };
      if (filter !== 'all') params.category = filter;
      return { list: await api.getTrades(params), offset };
    },
    { fallback: 'Failed to load trades', key: `${filter}/${page}`, loadingEachTime: true, events: ofTypes('TradeExecuted', 'TradeSettled') },
  );
  const exporter = useTradeExport(filter === 'all' ? undefined : filter);
  const trades = data?.list.trades ?? [];
  const total = data?.list.total ?? 0;
  const pages = Math.ceil(total / PAGE_SIZE);
  const wins = trades.filter((t) => t.pnl !== null && t.pnl > 0).length;
  const losses = trades.filter((t) => t.pnl !== null && t.pnl <= 0).length;
  // Whole cents, so that float dust in the sum never shows as "$-0.00" in red.
  const pagePnl = Math.round(trades.reduce((sum, t) => sum + (t.pnl ?? 0), 0) * 100) / 100 + 0;
  // The range names the rows on show, which stay from the last page that loaded.
  const first = (data?.offset ?? 0) + 1;

  return (
    <div class="flex flex-col gap-4">
      <ScreenHeader title="Trade History" subtitle={`${total} total trades across all categories`} />
      <div class="grid grid-cols-2 gap-4 lg:grid-cols-4">
        <StatCard label="Total Trades" value={total} />
        <StatCard label="Wins" value={wins} tone="green" />
        <StatCard label="Losses" value={losses} tone="red" />
        <StatCard label="Page P&L" value={dollars(pagePnl)} tone={gainTone(pagePnl)} />
      </div>
      <div class="flex flex-wrap gap-2">
        {FILTERS.map((f) => (
          <button
            key={f}
            class={`rounded-lg px-3 py-1.5 text-sm ${f === filter ? 'bg-accent text-white' : 'bg-card text-soft hover:bg-white/5'}`}
            onClick={() => {
              setFilter(f);
              setPage(0);
            }}
          >
            {capitalize(f)}
          </button>
        ))}
        <button class={`ml-auto ${secondaryButton}`} disabled={exporter.busy} onClick={exporter.start}>
          Export CSV
        </button>
      </div>
      {exporter.error && <Banner kind="error" text={exporter.error} onClose={exporter.dismiss} />}
      {error && <Banner kind="error" text={error} />}
      {trades.length === 0 ? (
        loading ? (
          <LoadingPanel text="Loading trades..." />
        ) : (
          <EmptyPanel message="No trades found" hint="Trades will appear here once the engine starts executing" />
        )
      ) : (
        // The table stays mounted while the next page loads, dimmed under the loading line.
        <Panel>
          {loading && <p class="mb-3 animate-pulse text-sm text-muted">Loading trades...</p>}
          <Table columns={COLUMNS} rows={trades} rowKey={(t) => t.id} class={loading ? 'opacity-50' : ''} />
        </Panel>
      )}
      {pages > 1 && (
        <div class="flex items-center justify-between text-sm text-muted">
          <span>
            Showing {first}–{Math.min(first + PAGE_SIZE - 1, total)} of {total}
          </span>
          <div class="flex gap-2">
            <button class={secondaryButton} disabled={page === 0} onClick={() => setPage(page - 1)}>
              Previous
            </button>
            <button class={secondaryButton} disabled={page >= pages - 1} onClick={() => setPage(page + 1)}>
              Next
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
