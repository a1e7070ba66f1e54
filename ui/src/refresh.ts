// How a screen loads and refreshes its data. One rule for every screen: a reply that comes
// after the screen closed, or after a newer request was answered, changes nothing; the timers
// of a screen stop when it closes.
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';

import type { LiveEvent } from './live/client';
import { useLiveEvents } from './live/events';

// Whether the calling component is still shown. Replies and timers check it before touching
// state, so that a screen that has closed is left alone.
export function useAlive(): () => boolean {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return useCallback(() => alive.current, []);
}

// Runs a function later, unless the component has closed by then; every pending timer is
// cleared when it closes.
export function useLater(): (ms: number, run: () => void) => void {
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const pending = timers.current;
    return () => {
      pending.forEach(clearTimeout);
      pending.clear();
    };
  }, []);
  return useCallback((ms: number, run: () => void) => {
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      run();
    }, ms);
    timers.current.add(timer);
  }, []);
}

export function errorText(error: unknown, fallback: string): string {
  return (error instanceof Error && error.message) || fallback;
}

export interface RefreshOptions {
  // The text shown when a failure carries no message of its own.
  fallback: string;
  // Milliseconds between timed loads; none when the screen only loads on demand.
  every?: number;
  // A load runs again, and the timer starts anew, whenever this value changes.
  key?: unknown;
  // Whether every load shows the loading state, or only the first.
  loadingEachTime?: boolean;
  // Which live events change what the screen shows: each one reloads it soon after.
  events?: (event: LiveEvent) => boolean;
}

// Live events whose type is one of these.
export const ofTypes =
  (...types: string[]) =>
  (event: LiveEvent) =>
    types.includes(event.type);

// An engine action sends its events together; waiting this long first gives them one load.
export const EVENT_GATHER_MS = 100;
// The least time between two loads that live events ask for.
export const EVENT_GAP_MS = 1000;

export interface Refresh<T> {
  data: T | undefined;
  error: string | null;
  loading: boolean;
  setError: (error: string | null) => void;
  // Loads now; resolves when the reply has been applied (or dropped).
  reload: () => Promise<void>;
}

// Loads `T`, a record of named parts, on opening, whenever `key` changes, every `every` ms and
// after the live events that `events` picks out. A reply's parts are merged into what is shown: a
// part left undefined keeps its last value, so a load that swallows the failure of one request
// keeps that part on the screen. A failed load keeps everything and sets the error; a successful
// one clears it.
//
// Live events only mark the data stale; the load they ask for waits until no other load of the
// screen runs and a second has passed since the last one they asked for, so a burst of events
// costs one load a second. Any load that starts after the event serves it. Timer ticks keep their
// pace whatever the events do, but a tick that falls while an event's load runs is skipped: that
// load is already newer than the tick would be. `reload()` and a new key load at once, since the
// user asked for them; the numbering below keeps an older reply from replacing a newer one.
export function useRefresh<T extends object>(load: () => Promise<T>, options: RefreshOptions): Refresh<T> {
  const { every, key } = options;
  const alive = useAlive();
  const [data, setData] = useState<T | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const latest = useRef(options);
  latest.current = options;
  const loader = useRef(load);
  loader.current = load;
  // Requests are numbered; a reply is applied only if it is newer than the last one applied and
  // was asked for under the current key.
  const sequence = useRef({ started: 0, applied: 0, keyStart: 0 });
  // The key the latest load was asked for under. A new key's load starts only after the render
  // that brings it, so until then that render shows the loading state, never the old key's data.
  const loadedKey = useRef(key);
  const flow = useRef({
    running: 0,
    eventLoadRunning: false,
    stale: false,
    lastEventLoad: -Infinity,
    wake: null as ReturnType<typeof setTimeout> | null,
  });

  const { run, onEvent, stop } = useMemo(() => {
    const f = flow.current;
    const run = async (byEvent: boolean) => {
      const seq = sequence.current;
      const mine = ++seq.started;
      f.running++;
      f.stale = false;
      if (byEvent) f.eventLoadRunning = true;
      if (latest.current.loadingEachTime) setLoading(true);
      let next: T | undefined;
      let failure: string | null = null;
      try {
        next = await loader.current();
      } catch (e) {
        failure = errorText(e, latest.current.fallback);
      }
      f.running--;
      if (byEvent) f.eventLoadRunning = false;
      if (alive() && mine > seq.applied && mine >= seq.keyStart) {
        seq.applied = mine;
        if (failure === null) {
          setData((previous) => merge(previous, next as T));
          setError(null);
        } else {
          setError(failure);
        }
        setLoading(false);
      }
      pump();
    };
    const wakeIn = (ms: number) => {
      f.wake = setTimeout(() => {
        f.wake = null;
        pump();
      }, ms);
    };
    // Starts the load that events asked for once nothing stands in its way.
    function pump() {
      if (!alive() || !f.stale || f.running > 0 || f.wake !== null) return;
      const wait = f.lastEventLoad + EVENT_GAP_MS - Date.now();
      if (wait > 0) return wakeIn(wait);
      f.lastEventLoad = Date.now();
      void run(true);
    }
    const onEvent = (event: LiveEvent) => {
      if (!latest.current.events?.(event) || f.stale) return;
      f.stale = true;
      if (f.wake === null) wakeIn(EVENT_GATHER_MS);
    };
    const stop = () => {
      if (f.wake !== null) clearTimeout(f.wake);
      f.wake = null;
    };
    return { run, onEvent, stop };
  }, [alive]);

  useLiveEvents(onEvent);
  useEffect(() => stop, [stop]);

  const reload = useCallback(() => run(false), [run]);

  useEffect(() => {
    loadedKey.current = key;
    sequence.current.keyStart = sequence.current.started + 1;
    void run(false);
    if (!every) return;
    const timer = setInterval(() => {
      if (!flow.current.eventLoadRunning) void run(false);
    }, every);
    return () => clearInterval(timer);
  }, [key, every, run]);

  const keyChanging = options.loadingEachTime === true && loadedKey.current !== key;
  return { data, error, loading: loading || keyChanging, setError, reload };
}

function merge<T extends object>(previous: T | undefined, next: T): T {
  if (!previous) return next;
  const merged = { ...previous } as Record<string, unknown>;
  for (const [name, value] of Object.entries(next)) {
    if (value !== undefined) merged[name] = value;
  }
  return merged as T;
}
