// The market categories as the interface shows them, one row each: what the screens call it,
// how its badge is coloured, and which screens offer it. A new category is a new row here.
import type { Tone } from './components/tones';

// The badge palettes: the standard one colours every known category; the review screens (Signals
// and Trade History) and the dashboard's signal list have their own.
export type Palette = 'standard' | 'review' | 'dashboard';

export interface Category {
  key: string; // the engine's word for it
  label: string;
  emoji: string;
  switchKey: string; // its scanner switch in the trading configuration
  switchDefault: boolean;
  tones: Partial<Record<Palette, Tone>>; // a palette without one shows it in that palette's other tone
  autoBet: boolean; // has a switch under the dashboard's Market Auto-Bet
  marketsTab: boolean;
  tradesFilter: boolean;
  wizard?: string; // offered by the first-run wizard, with this line
  settings?: string; // switched in Settings, with this line
}

export const CATEGORIES = [
  {
    key: 'weather',
    label: 'Weather',
    emoji: '🌡️',
    switchKey: 'weather_enabled',
    switchDefault: true,
    tones: { standard: 'sky', review: 'sky', dashboard: 'sky' },
    autoBet: true,
    marketsTab: true,
    tradesFilter: true,
    wizard: 'Temperature, precipitation, wind forecasts for 20 cities',
    settings: 'Temperature forecasts across 20 cities',
  },
  {
    key: 'political',
    label: 'Political',
    emoji: '🏛️',
    switchKey: 'political_enabled',
    switchDefault: true,
    tones: { standard: 'purple', review: 'purple', dashboard: 'purple' },
    autoBet: true,
    marketsTab: true,
    tradesFilter: true,
    wizard: 'SCOTUS, Congress, Cabinet, election markets',
    settings: 'Social media sentiment analysis for political events',
  },
  {
    key: 'nhl',
    label: 'NHL',
    emoji: '🏒',
    switchKey: 'nhl_enabled',
    switchDefault: true,
    tones: { standard: 'orange', review: 'orange' },
    autoBet: false,
    marketsTab: true,
    tradesFilter: true,
    settings: 'NHL goal total predictions using game stats',
  },
  {
    key: 'nba',
    label: 'NBA',
    emoji: '🏀',
    switchKey: 'nba_enabled',
    switchDefault: false,
    tones: { standard: 'amber', review: 'amber' },
    autoBet: false,
    marketsTab: false,
    tradesFilter: true,
    settings: 'NBA markets (scanner in development)',
  },
  // Switched on the dashboard only: Settings leaves its flag as it found it.
  {
    key: 'mlb',
    label: 'MLB',
    emoji: '⚾',
    switchKey: 'mlb_enabled',
    switchDefault: true,
    tones: { standard: 'red', dashboard: 'red' },
    autoBet: true,
    marketsTab: true,
    tradesFilter: false,
    wizard: 'Game outcomes, pitcher matchups, bullpen analysis',
  },
] as const satisfies readonly Category[];

export type CategoryKey = (typeof CATEGORIES)[number]['key'];
export type SwitchKey = (typeof CATEGORIES)[number]['switchKey'];

const BY_KEY = new Map<string, Category>(CATEGORIES.map((c) => [c.key, c]));

// The row of an engine word, if it names a known category.
export function findCategory(key: string): Category | undefined {
  return BY_KEY.get(key);
}

// What the screens call a category; an unknown word as it came.
export function categoryLabel(key: string): string {
  return findCategory(key)?.label ?? key;
}

const OTHER_TONE: Record<Palette, Tone> = { standard: 'grey', review: 'grey', dashboard: 'orange' };

export function categoryTone(key: string, palette: Palette = 'standard'): Tone {
  return findCategory(key)?.tones[palette] ?? OTHER_TONE[palette];
}
