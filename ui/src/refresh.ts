// How a screen loads and refreshes its data. One rule for every screen: a reply that comes
// after the screen closed, or after a newer request was answered, changes nothing; the timers
// of a screen stop when it closes.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';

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
}

export interface Refresh<T> {
  data: T | undefined;
  error: string | null;
  loading: boolean;
  setError: (error: string | null) => void;
  // Loads now; resolves when the reply has been applied (or dropped).
  reload: () => Promise<void>;
}

// Loads `T`, a record of named parts, on opening, whenever `key` changes and every `every` ms.
// A reply's parts are merged into what is shown: a part left undefined keeps its last value, so
// a load that swallows the failure of one request keeps that part on the screen. A failed load
// keeps everything and sets the error; a successful one clears it.
export function useRefresh<T extends object>(load: () => Promise<T>, options: RefreshOptions): Refresh<T> {
  const { fallback, every, key, loadingEachTime = false } = options;
  const alive = useAlive();
  const [data, setData] = useState<T | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const latest = useRef({ load, fallback, loadingEachTime });
  latest.current = { load, fallback, loadingEachTime };
  // Requests are numbered; a reply is applied only if it is newer than the last one applied and
  // was asked for under the current key.
  const sequence = useRef({ started: 0, applied: 0, keyStart: 0 });

  const reload = useCallback(async () => {
    const seq = sequence.current;
    const mine = ++seq.started;
    if (latest.current.loadingEachTime) setLoading(true);
    let next: T | undefined;
    let failure: string | null = null;
    try {
      next = await latest.current.load();
    } catch (e) {
      failure = errorText(e, latest.current.fallback);
    }
    if (!alive() || mine <= seq.applied || mine < seq.keyStart) return;
    seq.applied = mine;
    if (failure === null) {
      setData((previous) => merge(previous, next as T));
      setError(null);
    } else {
      setError(failure);
    }
    setLoading(false);
  }, [alive]);

  useEffect(() => {
    sequence.current.keyStart = sequence.current.started + 1;
    void reload();
    if (!every) return;
    const timer = setInterval(() => void reload(), every);
    return () => clearInterval(timer);
  }, [key, every, reload]);

  return { data, error, loading, setError, reload };
}

function merge<T extends object>(previous: T | undefined, next: T): T {
  if (!previous) return next;
  const merged = { ...previous } as Record<string, unknown>;
  for (const [name, value] of Object.entries(next)) {
    if (value !== undefined) merged[name] = value;
  }
  return merged as T;
}
