// The screens of the main layout by path.
import type { FunctionComponent } from 'preact';

import { Signals } from './Signals';

const SCREENS: Record<string, FunctionComponent> = {
  '/signals': Signals,
};

// The screen of a path: its own path in any letter case, with or without a trailing "/".
export function screenFor(path: string): FunctionComponent | undefined {
  const p = path.toLowerCase();
  return SCREENS[p.length > 1 && p.endsWith('/') ? p.slice(0, -1) : p];
}
