// Signals: the engine's proposed trades, pending ones to approve or reject, and those resolved.
import { Fragment } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';

import { api } from '../api/client';
import type { TradeSignal } from '../api/types';
import { Banner } from '../components/Banner';
import { primaryButton, secondaryButton } from '../components/buttons';
import { EmptyPanel, LoadingPanel, Panel, ScreenHeader } from '../components/Panel';
import { CategoryBadge, SidePill, StatusPill } from '../components/Pill';
import { type Column, Table } from '../components/Table';
import { sideTone, TEXT } from '../components/tones';
import { cents, formatPercent } from '../format';
import { errorText, ofTypes, useAlive, useRefresh } from '../refresh';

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

const KEYS: [string, string][] = [
  ['j / ↓', 'Select the next signal'],
  ['k / ↑', 'Select the previous signal'],
  ['a', 'Approve the selected signal'],
  ['r', 'Reject the selected signal'],
  ['?', 'Show or hide these keys'],
];

// Where the selection goes when the pending list changes: it stays on its card while the card is
// listed; when the card leaves, to the next card that was below it (the one above at the bottom);
// with none selected, to the first card.
function follow(before: string[], selected: string | null, now: string[]): string | null {
  if (selected !== null && now.includes(selected)) return selected;
  const at = selected === null ? -1 : before.indexOf(selected);
  if (at >= 0) {
    const listed = (id: string) => now.includes(id);
    const next = before.slice(at + 1).find(listed) ?? before.slice(0, at).reverse().find(listed);
    if (next !== undefined) return next;
  }
  return now[0] ?? null;
}

const typing = (target: EventTarget | null) =>
  target instanceof HTMLElement && (target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName));


export function Signals() {
  const alive = useAlive();
  const { data, error, loading, setError, reload } = useRefresh(async () => ({ signals: await api.getSignals() }), {
    fallback: 'Failed to load signals',
    every: 5000,
    events: ofTypes('NewSignal', 'SignalUpdated'),
  });
  const [busy, setBusy] = useState<string | null>(null);
  const signals = data?.signals ?? [];
  const pending = signals.filter((s) => s.status === 'pending');
  const resolved = signals.filter((s) => s.status !== 'pending');
  // The selected card, kept with the list it was chosen from so that it can follow a card that leaves.
  const view = useRef({ pending: [] as TradeSignal[], selected: null as string | null });
  const ids = pending.map((s) => s.id);
  const selected = follow(view.current.pending.map((s) => s.id), view.current.selected, ids);
  view.current = { pending, selected };
  const [, redraw] = useState(0);
  const [keysShown, setKeysShown] = useState(false);
  const list = useRef<HTMLDivElement>(null);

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

  const onKey = useRef((_: KeyboardEvent) => {});
  onKey.current = (e) => {
    if (e.defaultPrevented || e.ctrlKey || e.altKey || e.metaKey || typing(e.target)) return;
    if (e.key === '?') {
      setKeysShown((shown) => !shown);
    } else {
      const now = view.current;
      const at = now.pending.findIndex((s) => s.id === now.selected);
      if (e.shiftKey || at < 0) return;
      const step = { j: 1, ArrowDown: 1, k: -1, ArrowUp: -1 }[e.key];
      if (step !== undefined) {
        const to = now.pending[at + step];
        if (to) {
          now.selected = to.id;
          redraw((n) => n + 1);
        }
      } else if (e.key === 'a' || e.key === 'r') {
        // A held key would otherwise decide one card after another as each leaves the list.
        if (e.repeat || busy === now.pending[at].id) return;
        void decide(now.pending[at], e.key === 'a');
      } else {
        return;
      }
    }
    e.preventDefault();
  };
  useEffect(() => {
    const listen = (e: KeyboardEvent) => onKey.current(e);
    document.addEventListener('keydown', listen);
    return () => document.removeEventListener('keydown', listen);
  }, []);
  useEffect(() => {
    list.current?.querySelector('[aria-selected="true"]')?.scrollIntoView?.({ block: 'nearest' });
  }, [selected]);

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
            <div ref={list} class="flex flex-col gap-4">
              {pending.map((signal) => (
                <PendingCard
                  key={signal.id}
                  signal={signal}
                  selected={signal.id === selected}
                  busy={busy === signal.id}
                  onDecide={(ok) => void decide(signal, ok)}
                />
              ))}
            </div>
          )}
          {resolved.length > 0 && (
            <Panel title={`Recently Resolved (${resolved.length})`}>
              <Table columns={RESOLVED_COLUMNS} rows={resolved} rowKey={(s) => s.id} />
            </Panel>
          )}
        </>
      )}
      {keysShown && (
        <Panel title="Keyboard Shortcuts" class="fixed right-6 bottom-6 z-20 w-72 shadow-xl">
          <dl class="grid grid-cols-[auto_1fr] gap-x-4 gap-y-1 text-sm">
            {KEYS.map(([keys, what]) => (
              <Fragment key={keys}>
                <dt class="font-mono text-accent-bright">{keys}</dt>
                <dd class="text-soft">{what}</dd>
              </Fragment>
            ))}
          </dl>
        </Panel>
      )}
    </div>
  );
}

function PendingCard(props: { signal: TradeSignal; selected: boolean; busy: boolean; onDecide: (approve: boolean) => void }) {
  const s = props.signal;
  const figures: [string, string, string][] = [
    ['Edge', formatPercent(s.edge), TEXT.green],
    ['Conf', formatPercent(s.confidence, 0), ''],
    ['Price', cents(s.market_price), ''],
    ['Qty', String(s.suggested_contracts), ''],
  ];
  return (
    <Panel class={`flex items-center gap-6 ${props.selected ? 'ring-2 ring-accent-bright' : ''}`} aria-selected={props.selected}>
      <div class="min-w-0 flex-1">
        <div class="flex items-center gap-2">
          <CategoryBadge category={s.category} palette="review" />
          <SidePill side={s.side} />
          <span class="font-mono text-sm">{s.ticker}</span>
        </div>
        <p class="mt-1 truncate">{s.market_title}</p>
        <p class="line-clamp-2 text-sm text-muted">{s.reasoning}</p>
      </div>
      <div class="flex gap-5 text-center">
        {figures.map(([label, value, tone]) => (
          <div key={label}>
            <div class="text-xs text-muted">{label}</div>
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
