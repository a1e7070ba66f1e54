// MLB Scanner: today's games with each side's bullpen, every team's relievers, and the active
// MLB signals, all from one dashboard request refreshed every 30 s.
import { useState } from 'preact/hooks';

import { api } from '../api/client';
import type { BullpenPitcher, BullpenTeam, MlbGame, MlbSignal } from '../api/types';
import { Banner } from '../components/Banner';
import { Disclosure } from '../components/Disclosure';
import { Dot } from '../components/Dot';
import { FatigueGauge } from '../components/Gauge';
import { EmptyPanel, LoadingPanel, Panel, ScreenHeader } from '../components/Panel';
import { Pill, SidePill, StatusPill } from '../components/Pill';
import { type Column, Table } from '../components/Table';
import { type Tone, TEXT, TONES } from '../components/tones';
import { cents, clockTime, fixed, formatPercent, plural } from '../format';
import { ofTypes, useRefresh } from '../refresh';

// The reasoning of a reliever strikeout signal starts with "rp ", whatever its letter case.
const isReliever = (reasoning: string) => reasoning.toLowerCase().startsWith('rp ');

const KINDS: { label: string; tone: Tone; test: (ticker: string, reasoning: string) => boolean }[] = [
  { label: 'Hits', tone: 'blue', test: (t) => t.includes('HIT') },
  { label: 'RBI', tone: 'amber', test: (t) => t.includes('RBI') },
  { label: 'Total Bases', tone: 'purple', test: (t) => t.includes('TB') || t.includes('BASES') },
  { label: 'Starter Ks', tone: 'red', test: (t, r) => /STRIKEOUT|-K-|-SO-/.test(t) && !isReliever(r) },
  { label: 'Reliever Ks', tone: 'orange', test: (_, r) => isReliever(r) },
];

// The kinds a signal falls in, in counter order: several, or none.
export function signalKinds(signal: Pick<MlbSignal, 'ticker' | 'reasoning'>): string[] {
  const ticker = signal.ticker.toUpperCase();
  return KINDS.filter((k) => k.test(ticker, signal.reasoning)).map((k) => k.label);
}

// A team without a bullpen summary is known only by its id.
function teamLabel(teamId: number, bullpens: BullpenTeam[]): string {
  return bullpens.find((b) => b.team_id === teamId)?.team_abbrev ?? `T${teamId}`;
}

function gameSignals(game: MlbGame, signals: MlbSignal[], bullpens: BullpenTeam[]): MlbSignal[] {
  const labels = [teamLabel(game.away_team_id, bullpens), teamLabel(game.home_team_id, bullpens)];
  return signals.filter((s) => {
    const ticker = s.ticker.toUpperCase();
    return labels.some((label) => ticker.includes(label));
  });
}

const GAME_TONES = { Scheduled: 'blue', 'Pre-Game': 'blue', 'In Progress': 'green', Live: 'green', Final: 'grey' } as const;
const SIGNAL_TONES = { pending: 'yellow', approved: 'green' } as const;
const ROLE_TONES = { CL: 'amber', SU: 'blue' } as const;
const TABS = [
  ['games', 'Games'],
  ['bullpen', 'Bullpen'],
  ['signals', 'Signals'],
] as const;
type Tab = (typeof TABS)[number][0];
// Each tab without rows: what it says while the first load runs, and after it.
const EMPTY: Record<Tab, [string, string]> = {
  games: ['Loading schedule...', 'No games scheduled today'],
  bullpen: ['Loading bullpen data...', 'No bullpen data yet — scanner builds this from recent games'],
  signals: ['Scanning...', 'No MLB signals — scanner runs every 20 minutes'],
};

const PITCHER_COLUMNS: Column<BullpenPitcher>[] = [
  ['Pitcher', (p) => p.name],
  ['Role', (p) => <StatusPill status={p.role} tones={ROLE_TONES} other="grey" />],
  ['Rest', (p) => `${p.rest_days}d`, 'font-mono'],
  ['Fatigue', (p) => <FatigueGauge value={p.fatigue_score} />],
  ['K/App', (p) => fixed(p.avg_ks, 1), 'font-mono'],
  ['K/9', (p) => fixed(p.k_per_9, 1), 'font-mono'],
  [
    'Status',
    (p) => <Dot label={p.is_available ? 'Available' : 'Unavailable'} look={p.is_available ? 'bg-accent' : 'bg-danger'} />,
  ],
];

export function Mlb() {
  const { data, error, loading } = useRefresh(async () => ({ mlb: await api.getMlbDashboard() }), {
    fallback: 'Failed to load MLB data',
    every: 30000,
    events: ofTypes('MlbDashboardUpdated', 'MlbGameUpdated'),
  });
  const [tab, setTab] = useState<Tab>('games');
  const [openGame, setOpenGame] = useState<number | null>(null);
  const [openTeam, setOpenTeam] = useState<string | null>(null);
  const games = data?.mlb.games_today ?? [];
  const signals = data?.mlb.active_signals ?? [];
  const bullpens = data?.mlb.bullpen_summaries ?? [];
  const lastScan = data?.mlb.last_scan;
  const counts = { games: games.length, bullpen: bullpens.length, signals: signals.length };
  const kinds = signals.map(signalKinds);

  return (
    <div class="flex flex-col gap-4">
      <ScreenHeader
        title={
          <>
            <span class={TEXT.red}>⚾</span> MLB Scanner
          </>
        }
        subtitle="Player props · Pitcher Ks · Bullpen tracker · Game totals"
      >
        {lastScan && (
          <>
            <span class={`text-sm ${TEXT.grey}`}>Last scan: {clockTime(lastScan)}</span>
            <span class={`text-sm font-semibold ${TEXT.green}`}>{plural(signals.length, 'signal')}</span>
          </>
        )}
      </ScreenHeader>
      {error && <Banner kind="error" text={error} />}
      {signals.length > 0 && (
        <div class="grid grid-cols-5 gap-3">
          {KINDS.map((k) => (
            <div key={k.label} class={`rounded-xl px-4 py-3 ${TONES[k.tone]}`}>
              <div class="text-xs font-medium tracking-wide uppercase">{k.label}</div>
              <div class="font-mono text-2xl font-bold">{kinds.filter((labels) => labels.includes(k.label)).length}</div>
            </div>
          ))}
        </div>
      )}
      <div role="tablist" class="flex gap-1 self-start rounded-lg border border-line bg-card p-1">
        {TABS.map(([id, label]) => (
          <button
            key={id}
            role="tab"
            aria-selected={tab === id}
            class={`rounded-md px-4 py-1.5 text-sm ${tab === id ? 'bg-line font-semibold text-white shadow' : `${TEXT.grey} hover:text-white`}`}
            onClick={() => setTab(id)}
          >
            {label} ({counts[id]})
          </button>
        ))}
      </div>
      {counts[tab] === 0 ? (
        loading ? (
          <LoadingPanel text={EMPTY[tab][0]} />
        ) : (
          <EmptyPanel message={EMPTY[tab][1]} />
        )
      ) : tab === 'games' ? (
        games.map((game) => (
          <GameCard
            key={game.game_pk}
            game={game}
            signals={signals}
            bullpens={bullpens}
            open={openGame === game.game_pk}
            onToggle={() => setOpenGame((pk) => (pk === game.game_pk ? null : game.game_pk))}
          />
        ))
      ) : tab === 'bullpen' ? (
        <div class="grid items-start gap-3 lg:grid-cols-2">
          {bullpens.map((team) => (
            <TeamCard
              key={team.team_id}
              team={team}
              open={openTeam === team.team_abbrev}
              onToggle={() => setOpenTeam((abbrev) => (abbrev === team.team_abbrev ? null : team.team_abbrev))}
            />
          ))}
        </div>
      ) : (
        <Panel class="divide-y divide-line">
          {signals.map((s) => (
            <SignalRow key={s.id} signal={s} withReasoning />
          ))}
        </Panel>
      )}
    </div>
  );
}

function GameCard(props: { game: MlbGame; signals: MlbSignal[]; bullpens: BullpenTeam[]; open: boolean; onToggle: () => void }) {
  const { game, bullpens } = props;
  const mine = gameSignals(game, props.signals, bullpens);
  const sides = [game.away_team_id, game.home_team_id].map((id) => bullpens.find((b) => b.team_id === id));
  const summary = (
    <>
      <span class="font-semibold">
        {teamLabel(game.away_team_id, bullpens)} <span class={`text-xs ${TEXT.grey}`}>@</span> {teamLabel(game.home_team_id, bullpens)}
      </span>
      {game.away_score != null && game.home_score != null && (
        <span class="font-mono">
          {game.away_score}-{game.home_score}
        </span>
      )}
      <StatusPill status={game.status} tones={GAME_TONES} other="yellow" />
      <span class="ml-auto hidden items-center gap-2 lg:flex">
        {sides.map(
          (team) =>
            team && (
              <span key={team.team_id} class="flex items-center gap-1.5 rounded-md bg-line/60 px-2 py-1 text-xs">
                <span class="font-semibold">{team.team_abbrev}</span>
                <span class={`font-mono ${team.bullpen_taxed ? TEXT.red : TEXT.grey}`}>
                  {team.relievers_available}/{team.relievers_total}
                </span>
                <FatigueGauge value={team.avg_fatigue} />
              </span>
            ),
        )}
      </span>
      <span class="ml-auto flex items-center gap-3 lg:ml-0">
        {mine.length > 0 && <Pill tone="green">{plural(mine.length, 'signal')}</Pill>}
        {game.venue_name && <span class={`hidden text-xs lg:inline ${TEXT.grey}`}>{game.venue_name}</span>}
      </span>
    </>
  );
  return (
    <Disclosure open={props.open} onToggle={props.onToggle} summary={summary} marker="chevron" bodyLook="divide-y divide-line px-4">
      {mine.length === 0 ? (
        <p class={`py-3 text-sm ${TEXT.grey}`}>No signals for this game yet</p>
      ) : (
        mine.map((s) => <SignalRow key={s.id} signal={s} />)
      )}
    </Disclosure>
  );
}

function TeamCard(props: { team: BullpenTeam; open: boolean; onToggle: () => void }) {
  const team = props.team;
  const summary = (
    <>
      <span class="font-semibold">{team.team_abbrev}</span>
      <span class={`font-mono text-sm ${team.bullpen_taxed ? TEXT.red : TEXT.green}`}>
        {team.relievers_available}/{team.relievers_total} available
      </span>
      {team.bullpen_taxed && <Pill tone="red">TAXED</Pill>}
      <span class="ml-auto">
        <FatigueGauge value={team.avg_fatigue} />
      </span>
    </>
  );
  return (
    <Disclosure open={props.open} onToggle={props.onToggle} summary={summary} marker="chevron" bodyLook="px-4 pb-3">
      <Table
        columns={PITCHER_COLUMNS}
        rows={team.pitchers}
        rowKey={(p) => p.player_id}
        rowLook={(p) => (p.is_available ? '' : 'opacity-50')}
      />
    </Disclosure>
  );
}

function SignalRow(props: { signal: MlbSignal; withReasoning?: boolean }) {
  const s = props.signal;
  return (
    <div class="flex items-center gap-3 py-3">
      <SidePill side={s.side} />
      <div class="min-w-0 flex-1">
        <div class="font-mono text-sm">{s.ticker}</div>
        {props.withReasoning && <p class={`hidden truncate text-xs md:block ${TEXT.grey}`}>{s.reasoning}</p>}
      </div>
      <div class="text-right">
        <div class={`font-mono text-sm font-semibold ${TEXT.green}`}>{formatPercent(s.edge)} edge</div>
        <div class={`font-mono text-xs ${TEXT.grey}`}>
          {formatPercent(s.predicted_prob, 0)} prob · {cents(s.market_price)} mkt
        </div>
      </div>
      <StatusPill status={s.status} tones={SIGNAL_TONES} other="grey" />
    </div>
  );
}
