// Signals: the engine's proposed trades, pending ones to approve or reject, and those resolved.
import { useState } from 'preact/hooks';

import { api } from '../api/client';
import type { TradeSignal } from '../api/types';
import { Banner } from '../components/Banner';
import { primaryButton, secondaryButton } from '../components/buttons';
import { EmptyPanel, LoadingPanel, Panel, ScreenHeader } from '../components/Panel';
import { CategoryBadge, SidePill, StatusPill } from '../components/Pill';
import { type Column, Table } from '../components/Table';
import { sideTone, TEXT } from '../components/tones';
import { cents, formatPercent } from '../format';
import { errorText, useAlive, useRefresh } from '../refresh';

const RESOLVED_TONES = { approved: 'green', executed: 'blue', rejected: 'red', expired: 'grey' } as const;

const RESOLVED_COLUMNS: Column<TradeSignal>[] = [
  [
    'Signal',
    (s) => (
      <>
        <CategoryBadge category={s.category} palette="review" /> <span class="font-mono">{s.ticker}</span>
      </>
    ),
  ],
  ['Side', (s) => <span class={TEXT[sideTone(s.side)]}>{s.side.toUpperCase()}</span>],
  ['Edge', (s) => formatPercent(s.edge), 'font-mono'],
  ['Price', (s) => cents(s.market_price), 'font-mono'],
  ['Status', (s) => <StatusPill status={s.status} tones={RESOLVED_TONES} other="yellow" />],
];


export function Signals() {
  const alive = useAlive();
  const { data, error, loading, setError, reload } = useRefresh(async () => ({ signals: await api.getSignals() }), {
    fallback: 'Failed to load signals',
    every: 5000,
  });
  const [busy, setBusy] = useState<string | null>(null);
  const signals = data?.signals ?? [];
  const pending = signals.filter((s) => s.status === 'pending');
  const resolved = signals.filter((s) => s.status !== 'pending');

  const decide = async (signal: TradeSignal, approve: boolean) => {
    setBusy(signal.id);
    try {
      await (approve ? api.approveSignal(signal.id, signal.suggested_contracts) : api.rejectSignal(signal.id));
      if (alive()) await reload();
    } catch (e) {
      if (alive()) setError(errorText(e, approve ? 'Approval failed' : 'Rejection failed'));
    }
    // Another signal may have become the busy one meanwhile; its mark stays.
    if (alive()) setBusy((current) => (current === signal.id ? null : current));
  };

  return (
    <div class="flex flex-col gap-4">
      <ScreenHeader title="Signals" subtitle="Review and approve trading signals from the engine">
        <button class={secondaryButton} onClick={() => void reload()}>
          Refresh
        </button>
      </ScreenHeader>
      {error && <Banner kind="error" text={error} />}
      {loading && !data ? (
        <LoadingPanel text="Loading signals..." />
      ) : (
        <>
          <h2 class="font-semibold">Pending Approval ({pending.length})</h2>
          {pending.length === 0 ? (
            <EmptyPanel message="No pending signals" hint="Signals appear here when the engine detects an edge" />
          ) : (
            pending.map((signal) => (
              <PendingCard key={signal.id} signal={signal} busy={busy === signal.id} onDecide={(ok) => void decide(signal, ok)} />
            ))
          )}
          {resolved.length > 0 && (
            <Panel title={`Recently Resolved (${resolved.length})`}>
              <Table columns={RESOLVED_COLUMNS} rows={resolved} rowKey={(s) => s.id} />
            </Panel>
          )}
        </>
      )}
    </div>
  );
}

function PendingCard(props: { signal: TradeSignal; busy: boolean; onDecide: (approve: boolean) => void }) {
  const s = props.signal;
  const figures: [string, string, string][] = [
    ['Edge', formatPercent(s.edge), TEXT.green],
    ['Conf', formatPercent(s.confidence, 0), ''],
    ['Price', cents(s.market_price), ''],
    ['Qty', String(s.suggested_contracts), ''],
  ];
  return (
    <Panel class="flex items-center gap-6">
      <div class="min-w-0 flex-1">
        <div class="flex items-center gap-2">
          <CategoryBadge category={s.category} palette="review" />
          <SidePill side={s.side} />
          <span class="font-mono text-sm">{s.ticker}</span>
        </div>
        <p class="mt-1 truncate">{s.market_title}</p>
        <p class="line-clamp-2 text-sm text-[#6a7282]">{s.reasoning}</p>
      </div>
      <div class="flex gap-5 text-center">
        {figures.map(([label, value, tone]) => (
          <div key={label}>
            <div class="text-xs text-[#6a7282]">{label}</div>
            <div class={`font-mono font-semibold ${tone}`}>{value}</div>
          </div>
        ))}
      </div>
      <div class="flex gap-2">
        <button class={primaryButton} disabled={props.busy} onClick={() => props.onDecide(true)}>
          {props.busy ? '...' : 'Approve'}
        </button>
        <button class={secondaryButton} disabled={props.busy} onClick={() => props.onDecide(false)}>
          Reject
        </button>
      </div>
    </Panel>
  );
}
