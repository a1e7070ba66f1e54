// The screens of the main layout by path.
import type { FunctionComponent } from 'preact';

import { Dashboard } from './Dashboard';
import { Markets } from './Markets';
import { Mlb } from './Mlb';
import { NotFound } from './NotFound';
import { Settings } from './Settings';
import { Signals } from './Signals';
import { Trades } from './Trades';
import { Weather } from './Weather';

const SCREENS: Record<string, FunctionComponent> = {
  '/': Dashboard,
  '/trades': Trades,
  '/signals': Signals,
  '/markets': Markets,
  '/weather': Weather,
  '/mlb': Mlb,
  '/settings': Settings,
};

// The screen of a path: its own path in any letter case, with or without a trailing "/"; any
// other path is not found.
export function screenFor(path: string): FunctionComponent {
  const p = path.toLowerCase();
  return SCREENS[p.length > 1 && p.endsWith('/') ? p.slice(0, -1) : p] ?? NotFound;
}
