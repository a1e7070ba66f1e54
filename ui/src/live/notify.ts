// System notifications for what a trader wants to hear of while looking elsewhere: each new
// pending signal (a burst of them folded into one) and the engine's warnings and errors. The
// Settings switch governs all of them; the engine's messages also show in the page, always.
import { useMemo } from 'preact/hooks';

import { showToast } from '../components/Toast';
import { formatPercent } from '../format';
import { navigate } from '../router';
import { desktopBridge } from '../settings';
import type { LiveEvent } from './client';
import { useLiveEvents } from './events';

export const NOTIFY_KEY = 'notify_signals';
// Signals arriving within this time of a burst's first one belong to the burst...
export const BURST_MS = 2000;
// ...and once there are more of them than this, one summary stands in for them all.
export const BURST_MAX = 3;

export interface Note {
  title: string;
  body: string;
  tag?: string;
}

export interface Shown {
  close(): void;
}

// Puts a note on the screen; onClick runs when the user activates it. Null when nothing showed.
export type Show = (note: Note, onClick: () => void) => Shown | null;

type Data = Record<string, unknown> | null;

export function signalNote(data: Data): Note | null {
  if (!data || data.status !== 'pending' || typeof data.ticker !== 'string') return null;
  const edge = typeof data.edge === 'number' ? formatPercent(data.edge) : '—%';
  return {
    title: `New signal: ${data.ticker}`,
    body: `${String(data.side).toUpperCase()} · ${edge} edge · ${String(data.category)}`,
    tag: `signal-${String(data.id)}`,
  };
}

export function burstNote(count: number): Note {
  // One tag for every summary, so a newer count replaces the older one wherever tags are honoured.
  return { title: `${count} new signals`, body: '', tag: 'signal-burst' };
}

// The user's choice; without one, on inside the desktop window (which allows its own page) and
// off in a browser (which must be asked first). Nothing shows without the browser's permission.
export function notificationsOn(): boolean {
  const stored = localStorage.getItem(NOTIFY_KEY);
  const wanted = stored === null ? desktopBridge() !== undefined : stored === 'true';
  return wanted && typeof Notification !== 'undefined' && Notification.permission === 'granted';
}

export function storeNotifications(on: boolean) {
  localStorage.setItem(NOTIFY_KEY, on ? 'true' : 'false');
}

// Asks the browser, if it has not been answered yet; true once notifications may show.
export async function askPermission(): Promise<boolean> {
  if (typeof Notification === 'undefined') return false;
  if (Notification.permission !== 'default') return Notification.permission === 'granted';
  try {
    return (await Notification.requestPermission()) === 'granted';
  } catch {
    return false;
  }
}

export const showSystem: Show = (note, onClick) => {
  if (typeof Notification === 'undefined') return null;
  try {
    const shown = new Notification(note.title, { body: note.body, tag: note.tag });
    shown.onclick = () => {
      onClick();
      shown.close();
    };
    return shown;
  } catch {
    // Some browsers allow notifications from a service worker only.
    return null;
  }
};

const toSignals = () => {
  window.focus();
  navigate('/signals');
};

// The handler of live events. A burst's first signals show at once, so that nothing waits; the
// one that makes it too many takes them back and shows the summary, which each later signal of
// the burst renews.
export function createNotifier(show: Show = showSystem, now: () => number = Date.now, enabled = notificationsOn) {
  let burst: { start: number; count: number; shown: Shown[] } | null = null;

  return (event: LiveEvent) => {
    const data = event.data;
    if (event.type === 'Notification' && data) {
      const message = { level: String(data.level), title: String(data.title ?? ''), body: String(data.body ?? '') };
      showToast(message);
      if ((message.level === 'warning' || message.level === 'error') && enabled()) {
        show({ title: message.title, body: message.body }, () => window.focus());
      }
      return;
    }
    if (event.type !== 'NewSignal') return;
    let note = signalNote(data);
    if (!note || !enabled()) return;
    const at = now();
    if (!burst || at - burst.start > BURST_MS) burst = { start: at, count: 0, shown: [] };
    burst.count += 1;
    if (burst.count > BURST_MAX) {
      burst.shown.forEach((shown) => shown.close());
      burst.shown = [];
      note = burstNote(burst.count);
    }
    const shown = show(note, toSignals);
    if (shown) burst.shown.push(shown);
  };
}

// Announces live events for as long as it is mounted.
export function Notifications() {
  const notify = useMemo(() => createNotifier(), []);
  useLiveEvents(notify);
  return null;
}
