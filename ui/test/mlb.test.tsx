import { describe, expect, it, vi } from 'vitest';

import type { BullpenPitcher, BullpenTeam, MlbDashboard, MlbGame, MlbSignal } from '../src/api/types';
import { TEXT, TONES } from '../src/components/tones';
import { Mlb, signalKinds } from '../src/screens/Mlb';
import { advance, click, flush, mockApi, mount } from './support';

function game(over: Partial<MlbGame>): MlbGame {
  return {
    game_pk: 746000,
    game_date: '2026-12-15',
    status: 'Scheduled',
    away_team_id: 147,
    home_team_id: 111,
    away_score: null,
    home_score: null,
    venue_name: 'Yankee Stadium',
    ...over,
  };
}

function signal(over: Partial<MlbSignal>): MlbSignal {
  return {
    id: 'a0000000-0000-4000-8000-000000000001',
    ticker: 'KXMLB-1',
    market_title: 'Signal market',
    side: 'yes',
    edge: 0.2139,
    confidence: 0.77,
    market_price: 0.456,
    predicted_prob: 0.7239,
    reasoning: 'Model probability above market',
    status: 'pending',
    created_at: '2026-12-15 09:08:13',
    ...over,
  };
}

function pitcher(over: Partial<BullpenPitcher>): BullpenPitcher {
  return { player_id: 1, name: 'A. Alvarez', role: 'MR', rest_days: 5, fatigue_score: 0, is_available: true, avg_ks: 0, k_per_9: 0, ...over };
}

function team(over: Partial<BullpenTeam>): BullpenTeam {
  return {
    team_abbrev: 'NYY',
    team_id: 147,
    relievers_available: 3,
    relievers_total: 4,
    avg_fatigue: 0.2,
    bullpen_taxed: false,
    pitchers: [],
    ...over,
  };
}

// Three games: NYY @ BOS (both with bullpens), LAD @ team 999 (no bullpen: "T999"), and two
// teams without bullpens and no signals.
const nyy = team({
  pitchers: [
    pitcher({ player_id: 1, name: 'A. Closer', role: 'CL', rest_days: 3, fatigue_score: 0.1, avg_ks: 1.26, k_per_9: 9.24 }),
    pitcher({ player_id: 2, name: 'B. Setup', role: 'SU', rest_days: 0, fatigue_score: 0.7, is_available: false, avg_ks: 1, k_per_9: 12 }),
    pitcher({ player_id: 3, name: 'C. Middle', role: 'MR' }),
  ],
});
const bos = team({ team_abbrev: 'BOS', team_id: 111, relievers_available: 1, relievers_total: 5, avg_fatigue: 0.61, bullpen_taxed: true });
const lad = team({ team_abbrev: 'LAD', team_id: 119 });
const hitRbi = signal({ id: 's1', ticker: 'KXMLBHITRBI-NYY-JUDGE' });
const reliever = signal({ id: 's2', ticker: 'KXMLB-SO-T999-ACE', reasoning: 'RP Diaz fresh arm', status: 'approved' });
const bases = signal({ id: 's3', ticker: 'kxmlbtb-bos-devers', side: 'no' });
const record: MlbDashboard = {
  games_today: [
    game({ game_pk: 1, status: 'In Progress', away_score: 0, home_score: 1 }),
    game({ game_pk: 2, away_team_id: 119, home_team_id: 999, status: 'Delayed', away_score: 3, venue_name: 'Dodger Stadium' }),
    game({ game_pk: 3, away_team_id: 143, home_team_id: 144, status: 'Final', away_score: 2, home_score: 5, venue_name: null }),
  ],
  active_signals: [hitRbi, reliever, bases],
  bullpen_summaries: [nyy, bos, lad],
  last_scan: '2026-12-15 09:18:07',
};

// The expandable rows (games or teams), by a text they contain.
const row = (root: HTMLElement, text: string) => {
  const found = [...root.querySelectorAll<HTMLButtonElement>('button[aria-expanded]')].find((b) => b.textContent?.includes(text));
  if (!found) throw new Error(`no row with "${text}"`);
  return found;
};
const card = (root: HTMLElement, text: string) => row(root, text).parentElement as HTMLElement;
const tab = (root: HTMLElement, name: string) => {
  const found = [...root.querySelectorAll<HTMLButtonElement>('[role="tab"]')].find((b) => b.textContent?.startsWith(name));
  if (!found) throw new Error(`no tab "${name}"`);
  return found;
};
const leaf = (root: HTMLElement, text: string) =>
  [...root.querySelectorAll('*')].find((e) => e.children.length === 0 && e.textContent === text) as HTMLElement | undefined;

async function open(reply: unknown = record) {
  const spies = mockApi({ getMlbDashboard: reply });
  const screen = mount(<Mlb />);
  await flush();
  return { screen, spies };
}

describe('signal kinds', () => {
  it.each([
    ['KXMLBHITRBI-1', '', ['Hits', 'RBI']],
    ['KXMLBTB-1', '', ['Total Bases']],
    ['KXMLBBASES-1', '', ['Total Bases']],
    ['kxmlbstrikeout-cole', 'Starter facing a weak lineup', ['Starter Ks']],
    ['KXMLB-K-COLE', '', ['Starter Ks']],
    ['KXMLB-SO-DIAZ', 'RP Diaz fresh arm', ['Reliever Ks']],
    ['KXMLB-9', 'Rp usage spike', ['Reliever Ks']],
    ['KXMLB-SO-DIAZ', 'RPM model', ['Starter Ks']],
    ['KXMLB-9', 'Model probability', []],
  ])('%s with reasoning "%s" → %j', (ticker, reasoning, kinds) => {
    expect(signalKinds({ ticker, reasoning })).toEqual(kinds);
  });
});

describe('MLB Scanner screen', () => {
  it('counts every kind in its colour, with the header and tab counts', async () => {
    const { screen } = await open();
    const text = screen.text();
    expect(text).toContain('⚾ MLB Scanner');
    expect(text).toContain(`Last scan: ${new Date('2026-12-15T09:18:07Z').toLocaleTimeString('en-US')}`);
    expect(text).toContain('3 signals');
    for (const [label, count, tone] of [
      ['Hits', 1, 'blue'],
      ['RBI', 1, 'amber'],
      ['Total Bases', 1, 'purple'],
      ['Starter Ks', 0, 'red'],
      ['Reliever Ks', 1, 'orange'],
    ] as const) {
      const counter = leaf(screen.root, label)?.parentElement;
      expect(counter?.textContent).toBe(`${label}${count}`);
      expect(counter?.className).toContain(TONES[tone]);
    }
    expect(['Games (3)', 'Bullpen (3)', 'Signals (3)'].map((t) => tab(screen.root, t).textContent)).toEqual([
      'Games (3)',
      'Bullpen (3)',
      'Signals (3)',
    ]);
    expect(tab(screen.root, 'Games').getAttribute('aria-selected')).toBe('true');
  });

  it('labels teams, shows scores only when both are present, and puts chips only where a bullpen is known', async () => {
    const { screen } = await open();
    const cases = [
      ['NYY', 'NYY @ BOS', '0-1', 2, '2 signals'],
      ['LAD', 'LAD @ T999', null, 1, '1 signal'],
      ['T143', 'T143 @ T144', '2-5', 0, null],
    ] as const;
    for (const [key, teams, score, chips, pill] of cases) {
      const r = row(screen.root, key);
      expect(r.textContent).toContain(teams);
      const shown = [...r.querySelectorAll('.font-mono')].map((e) => e.textContent).filter((t) => /^\d+-\d+$/.test(t ?? ''));
      expect(shown).toEqual(score ? [score] : []);
      expect([...r.querySelectorAll('span')].filter((e) => /^\d+\/\d+$/.test(e.textContent ?? ''))).toHaveLength(chips);
      if (pill) expect(r.textContent).toContain(pill);
      else expect(r.textContent).not.toMatch(/signal/);
    }
    // A taxed bullpen shows its availability in red.
    expect(leaf(row(screen.root, 'NYY'), '1/5')?.className).toContain(TEXT.red);
  });

  it.each([
    ['Scheduled', 'blue'],
    ['Pre-Game', 'blue'],
    ['In Progress', 'green'],
    ['Live', 'green'],
    ['Final', 'grey'],
    ['Postponed', 'yellow'],
  ] as const)('shows the status "%s" in %s', async (status, tone) => {
    const { screen } = await open({ games_today: [game({ status })] });
    expect(leaf(screen.root, status)?.className).toContain(TONES[tone]);
  });

  it('opens one game at a time, lists its signals by label, and keeps it open across a timed refresh', async () => {
    vi.useFakeTimers();
    const spies = mockApi({ getMlbDashboard: () => structuredClone(record) });
    const screen = mount(<Mlb />);
    await advance(0);
    const tickers = () =>
      [...screen.root.querySelectorAll('*')].filter((e) => e.children.length === 0 && /^kx/i.test(e.textContent ?? '')).map((e) => e.textContent);

    click(row(screen.root, 'NYY'));
    expect(tickers()).toEqual(['KXMLBHITRBI-NYY-JUDGE', 'kxmlbtb-bos-devers']);
    click(row(screen.root, 'LAD'));
    expect(row(screen.root, 'NYY').getAttribute('aria-expanded')).toBe('false');
    expect(tickers()).toEqual(['KXMLB-SO-T999-ACE']);

    await advance(30_000);
    expect(spies.getMlbDashboard).toHaveBeenCalledTimes(2);
    expect(tickers()).toEqual(['KXMLB-SO-T999-ACE']);

    click(row(screen.root, 'T143'));
    expect(card(screen.root, 'T143').textContent).toContain('No signals for this game yet');
    click(row(screen.root, 'T143'));
    expect(screen.text()).not.toContain('No signals for this game yet');
  });

  it('shows signal figures in percent and cents, with the status colours', async () => {
    const { screen } = await open();
    click(tab(screen.root, 'Signals'));
    const text = screen.text();
    expect(text).toContain('21.4% edge');
    expect(text).toContain('72% prob · 46¢ mkt');
    expect(text).toContain('RP Diaz fresh arm');
    expect(leaf(screen.root, 'pending')?.className).toContain(TONES.yellow);
    expect(leaf(screen.root, 'approved')?.className).toContain(TONES.green);
    expect(leaf(screen.root, 'NO')?.className).toContain(TONES.red);
  });

  it.each([
    [0.296, '30%', 'amber'],
    [0.294, '29%', 'green'],
    [0.6, '60%', 'red'],
  ] as const)('shows a fatigue of %s as %s in %s', async (avg_fatigue, shown, tone) => {
    const { screen } = await open({ bullpen_summaries: [team({ avg_fatigue })] });
    click(tab(screen.root, 'Bullpen'));
    expect(leaf(row(screen.root, 'NYY'), shown)?.className).toContain(TEXT[tone]);
  });

  it('shows team cards and their pitchers, one team open at a time across a timed refresh', async () => {
    vi.useFakeTimers();
    mockApi({ getMlbDashboard: () => structuredClone(record) });
    const screen = mount(<Mlb />);
    await advance(0);
    click(tab(screen.root, 'Bullpen'));

    expect(row(screen.root, 'BOS').textContent).toContain('TAXED');
    expect(row(screen.root, 'NYY').textContent).not.toContain('TAXED');
    expect(leaf(screen.root, '1/5 available')?.className).toContain(TEXT.red);
    expect(leaf(screen.root, '3/4 available')?.className).toContain(TEXT.green);

    click(row(screen.root, 'NYY'));
    const rows = [...card(screen.root, 'NYY').querySelectorAll('tbody tr')];
    expect(rows.map((r) => [...r.querySelectorAll('td')].map((td) => td.textContent))).toEqual([
      ['A. Closer', 'CL', '3d', '10%', '1.3', '9.2', ''],
      ['B. Setup', 'SU', '0d', '70%', '1.0', '12.0', ''],
      ['C. Middle', 'MR', '5d', '0%', '0.0', '0.0', ''],
    ]);
    expect(rows.map((r) => r.className.includes('opacity-50'))).toEqual([false, true, false]);
    expect(['CL', 'SU', 'MR'].map((role) => leaf(card(screen.root, 'NYY'), role)?.className)).toEqual([
      expect.stringContaining(TONES.amber),
      expect.stringContaining(TONES.blue),
      expect.stringContaining(TONES.grey),
    ]);
    expect(rows.map((r) => r.querySelector('[aria-label]')?.getAttribute('aria-label'))).toEqual(['Available', 'Unavailable', 'Available']);

    click(row(screen.root, 'BOS'));
    expect(card(screen.root, 'NYY').querySelector('table')).toBeNull();
    await advance(30_000);
    expect(row(screen.root, 'BOS').getAttribute('aria-expanded')).toBe('true');
    expect(tab(screen.root, 'Bullpen').getAttribute('aria-selected')).toBe('true');
  });

  it.each([
    ['Games', 'Loading schedule...', 'No games scheduled today'],
    ['Bullpen', 'Loading bullpen data...', 'No bullpen data yet — scanner builds this from recent games'],
    ['Signals', 'Scanning...', 'No MLB signals — scanner runs every 20 minutes'],
  ])('the %s tab says "%s" during the first load, then "%s" for a record without lists', async (name, loadingText, emptyText) => {
    const pending = await open(() => new Promise(() => {}));
    click(tab(pending.screen.root, name));
    expect(pending.screen.text()).toContain(loadingText);
    pending.screen.unmount();

    const empty = await open({ last_scan: null });
    click(tab(empty.screen.root, name));
    expect(empty.screen.text()).toContain(emptyText);
    expect(empty.screen.text()).toContain(`${name} (0)`);
    expect(empty.screen.text()).not.toMatch(/Last scan|Hits/);
  });

  it('keeps the last record under the error banner, and stops refreshing when closed', async () => {
    vi.useFakeTimers();
    let reply: unknown = record;
    const spies = mockApi({ getMlbDashboard: () => reply });
    const screen = mount(<Mlb />);
    await advance(0);
    reply = new Error('database is locked');
    await advance(30_000);
    expect(screen.root.querySelector('[role="alert"]')?.textContent).toBe('database is locked');
    expect(row(screen.root, 'NYY').textContent).toContain('NYY @ BOS');
    reply = new Error('');
    await advance(30_000);
    expect(screen.root.querySelector('[role="alert"]')?.textContent).toBe('Failed to load MLB data');
    reply = record;
    await advance(30_000);
    expect(screen.root.querySelector('[role="alert"]')).toBeNull();
    expect(spies.getMlbDashboard).toHaveBeenCalledTimes(4);
    screen.unmount();
    await advance(120_000);
    expect(spies.getMlbDashboard).toHaveBeenCalledTimes(4);
  });

  it('shows the fallback text and the empty schedule when the first load fails', async () => {
    const { screen } = await open(new Error(''));
    expect(screen.text()).toContain('Failed to load MLB data');
    expect(screen.text()).toContain('No games scheduled today');
  });
});
