import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { Toasts } from '../src/components/Toast';
import type { LiveClient, LiveEvent } from '../src/live/client';
import { LiveContext } from '../src/live/events';
import { burstNote, createNotifier, Notifications, NOTIFY_KEY, type Show, signalNote } from '../src/live/notify';
import { NotificationsCard } from '../src/screens/NotificationsCard';
import { click, flush, mount } from './support';

const signal = (over: Record<string, unknown> = {}): LiveEvent => ({
  type: 'NewSignal',
  data: { id: 'sig-1', ticker: 'KXHIGHNY-26DEC15-B45', category: 'weather', side: 'yes', edge: 0.1234, status: 'pending', ...over },
});

const engine = (level: string, title = `${level} title`, body = `${level} body`): LiveEvent => ({
  type: 'Notification',
  data: { level, title, body },
});

// The browser's Notification, recording what the page shows; permission and the answer to a
// request are the test's to set.
function stubNotifications(permission: NotificationPermission, answer: NotificationPermission = permission) {
  class FakeNotification {
    static permission = permission;
    static requestPermission = vi.fn(async () => answer);
    static shown: FakeNotification[] = [];
    onclick: (() => void) | null = null;
    closed = false;
    constructor(
      public title: string,
      public options: NotificationOptions = {},
    ) {
      FakeNotification.shown.push(this);
    }
    close() {
      this.closed = true;
    }
  }
  vi.stubGlobal('Notification', FakeNotification);
  return FakeNotification;
}

const inDesktopWindow = () => vi.stubGlobal('moonwakeBridge', Object.freeze({ invoke: async () => null }));

// A show that keeps every note with whether it was taken back.
function recorder() {
  const notes: { title: string; body: string; closed: boolean }[] = [];
  const show: Show = (note) => {
    const entry = { title: note.title, body: note.body, closed: false };
    notes.push(entry);
    return { close: () => void (entry.closed = true) };
  };
  return { notes, show, open: () => notes.filter((n) => !n.closed).map((n) => n.title) };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('notification texts', () => {
  it.each([
    ['a yes signal', {}, 'New signal: KXHIGHNY-26DEC15-B45', 'YES · 12.3% edge · weather'],
    ['a no signal, edge with one decimal', { side: 'no', edge: 0.05, category: 'nhl', ticker: 'KXNHL-X' }, 'New signal: KXNHL-X', 'NO · 5.0% edge · nhl'],
    ['an edge that rounds', { edge: 0.12349 }, 'New signal: KXHIGHNY-26DEC15-B45', 'YES · 12.3% edge · weather'],
  ])('%s', (_, over, title, body) => {
    expect(signalNote(signal(over).data)).toMatchObject({ title, body });
  });

  it.each(['approved', 'executed', 'rejected', 'expired'])('a %s signal announces nothing', (status) => {
    expect(signalNote(signal({ status }).data)).toBeNull();
  });

  it('names the count of a burst', () => {
    expect(burstNote(7).title).toBe('7 new signals');
  });
});

describe('bursts of signals', () => {
  // Arrival times in ms; what stays on screen at the end.
  it.each([
    ['three within 2 s stay separate', [0, 500, 1900], ['T0', 'T1', 'T2']],
    ['a fourth within 2 s takes them back for one summary', [0, 100, 200, 300], ['4 new signals']],
    ['every later one renews the count, up to 2 s after the first', [0, 100, 200, 300, 2000], ['5 new signals']],
    ['the time counts from the first signal, not the latest', [0, 1500, 1900, 2001], ['T0', 'T1', 'T2', 'T3']],
    ['after a burst, the next one starts afresh', [0, 100, 200, 300, 5000, 5100], ['4 new signals', 'T4', 'T5']],
  ])('%s', (_, times, open) => {
    const screen = recorder();
    let clock = 0;
    const notify = createNotifier(screen.show, () => clock, () => true);
    times.forEach((at, i) => {
      clock = at;
      notify(signal({ id: `s${i}`, ticker: `T${i}` }));
    });
    expect(screen.open()).toEqual(open.map((t) => (t.startsWith('T') ? `New signal: ${t}` : t)));
  });

  it('shows the first signals at once and counts only pending ones', () => {
    const screen = recorder();
    const notify = createNotifier(screen.show, () => 0, () => true);
    notify(signal({ ticker: 'A' }));
    expect(screen.open()).toEqual(['New signal: A']);
    notify(signal({ ticker: 'B', status: 'approved' }));
    notify(signal({ ticker: 'C' }));
    notify(signal({ ticker: 'D' }));
    expect(screen.open()).toEqual(['New signal: A', 'New signal: C', 'New signal: D']);
  });
});

describe('system notifications and the switch', () => {
  it.each([
    ['switched off', 'false', 'granted', false, 0],
    ['never chosen, in a browser', null, 'granted', false, 0],
    ['never chosen, in the desktop window', null, 'granted', true, 2],
    ['switched on but refused by the browser since', 'true', 'denied', false, 0],
    ['switched on and allowed', 'true', 'granted', false, 2],
  ] as const)('%s: %i shown', (_, stored, permission, desktop, count) => {
    if (stored !== null) localStorage.setItem(NOTIFY_KEY, stored);
    if (desktop) inDesktopWindow();
    const browser = stubNotifications(permission);
    const notify = createNotifier();
    notify(signal());
    notify(engine('error'));
    expect(browser.shown).toHaveLength(count);
  });

  it('activating a signal brings the window forward on /signals', () => {
    localStorage.setItem(NOTIFY_KEY, 'true');
    const browser = stubNotifications('granted');
    const focus = vi.spyOn(window, 'focus').mockImplementation(() => {});
    window.history.replaceState(null, '', '/trades');
    createNotifier()(signal());
    const [shown] = browser.shown;
    expect(shown.options).toMatchObject({ body: 'YES · 12.3% edge · weather' });
    shown.onclick!();
    expect(focus).toHaveBeenCalled();
    expect(window.location.pathname).toBe('/signals');
    expect(shown.closed).toBe(true);
  });

  it('listens while mounted under the live client, and stops when it goes', () => {
    localStorage.setItem(NOTIFY_KEY, 'true');
    const browser = stubNotifications('granted');
    const listeners = new Set<(event: LiveEvent) => void>();
    const live = { subscribe: (l: (event: LiveEvent) => void) => (listeners.add(l), () => void listeners.delete(l)) } as unknown as LiveClient;
    const view = mount(
      <LiveContext.Provider value={live}>
        <Notifications />
      </LiveContext.Provider>,
    );
    listeners.forEach((l) => l(signal()));
    expect(browser.shown.map((n) => n.title)).toEqual(['New signal: KXHIGHNY-26DEC15-B45']);
    view.unmount();
    expect(listeners.size).toBe(0);
  });
});

describe("the engine's own notifications", () => {
  it.each([
    ['on', 'true', ['warning title', 'error title']],
    ['off', 'false', []],
  ])('show every level as a toast; with the switch %s, warnings and errors also on the system', (_, stored, system) => {
    localStorage.setItem(NOTIFY_KEY, stored);
    const browser = stubNotifications('granted');
    const page = mount(<Toasts />);
    const notify = createNotifier();
    act(() => ['info', 'success', 'warning', 'error'].forEach((level) => notify(engine(level))));
    expect([...page.root.querySelectorAll('p.font-semibold')].map((p) => p.textContent)).toEqual([
      'info title',
      'success title',
      'warning title',
      'error title',
    ]);
    expect(browser.shown.map((n) => [n.title, n.options.body])).toEqual(system.map((t) => [t, t.replace('title', 'body')]));
  });
});

describe('the Notifications card', () => {
  const toggle = (root: HTMLElement) => root.querySelector('input[name="Desktop Notifications"]') as HTMLInputElement;
  const blockedText = 'Notifications are blocked by the browser';

  it.each([
    ['off in a browser', null, false, false],
    ['on in the desktop window', null, true, true],
    ['as stored', 'true', false, true],
    ['off when stored off, even in the desktop window', 'false', true, false],
  ] as const)('starts %s', (_, stored, desktop, on) => {
    if (stored !== null) localStorage.setItem(NOTIFY_KEY, stored);
    if (desktop) inDesktopWindow();
    stubNotifications('granted');
    const card = mount(<NotificationsCard />);
    expect(card.text()).toContain('Desktop Notifications');
    expect(card.text()).toContain('Announce new signals and engine warnings as they arrive');
    expect(toggle(card.root).checked).toBe(on);
  });

  it.each([
    ['the browser allows it', 'default', 'granted', true, 1],
    ['the browser refuses', 'default', 'denied', false, 1],
    ['the browser refused before: no second question', 'denied', 'denied', false, 0],
    ['it was allowed before', 'granted', 'granted', true, 0],
  ] as const)('turning it on when %s', async (_, permission, answer, on, asked) => {
    const browser = stubNotifications(permission, answer);
    const card = mount(<NotificationsCard />);
    click(toggle(card.root));
    await flush();
    expect(browser.requestPermission).toHaveBeenCalledTimes(asked);
    expect(toggle(card.root).checked).toBe(on);
    expect(localStorage.getItem(NOTIFY_KEY)).toBe(String(on));
    expect(card.text().includes(blockedText)).toBe(!on);
  });

  it('counts a browser without notifications as blocked', async () => {
    vi.stubGlobal('Notification', undefined);
    const card = mount(<NotificationsCard />);
    click(toggle(card.root));
    await flush();
    expect(toggle(card.root).checked).toBe(false);
    expect(card.text()).toContain(blockedText);
  });

  it('turning it off stores "false" without asking anything', () => {
    localStorage.setItem(NOTIFY_KEY, 'true');
    const browser = stubNotifications('granted');
    const card = mount(<NotificationsCard />);
    click(toggle(card.root));
    expect(toggle(card.root).checked).toBe(false);
    expect(localStorage.getItem(NOTIFY_KEY)).toBe('false');
    expect(browser.requestPermission).not.toHaveBeenCalled();
  });
});
