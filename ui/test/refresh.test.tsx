import { act } from 'preact/test-utils';
import { describe, expect, it, vi } from 'vitest';

import { ofTypes, type Refresh, type RefreshOptions, useLater, useRefresh } from '../src/refresh';
import { advance, flush, liveFeed, mount } from './support';

// A screen reduced to its refresh: every load is a promise the test answers by hand.
function harness<T extends object>(options: Partial<RefreshOptions> & { key?: unknown } = {}) {
  const pending: { resolve: (v: T) => void; reject: (e: Error) => void }[] = [];
  // When each load started, by the (fake) clock.
  const started: number[] = [];
  const load = vi.fn(
    () =>
      new Promise<T>((resolve, reject) => {
        started.push(Date.now());
        pending.push({ resolve, reject });
      }),
  );
  const seen: { current?: Refresh<T> } = {};
  function Screen(props: { k?: unknown }) {
    seen.current = useRefresh(load, { fallback: 'Failed', ...options, key: props.k });
    return null;
  }
  return { pending, started, load, seen, Screen };
}

describe('screen refresh', () => {
  it('drops a reply that is older than one already shown', async () => {
    const h = harness<{ value: string }>();
    mount(<h.Screen />);
    void h.seen.current!.reload();
    h.pending[1].resolve({ value: 'newer' });
    await flush();
    h.pending[0].resolve({ value: 'older' });
    await flush();
    expect(h.seen.current!.data).toEqual({ value: 'newer' });
  });

  it('drops a reply asked for under a key that has changed', async () => {
    const h = harness<{ page: number }>();
    const view = mount(<h.Screen k={0} />);
    view.rerender(<h.Screen k={1} />);
    h.pending[0].resolve({ page: 0 });
    await flush();
    expect(h.seen.current!.data).toBeUndefined();
    h.pending[1].resolve({ page: 1 });
    await flush();
    expect(h.seen.current!.data).toEqual({ page: 1 });
  });

  it('shows the loading state from the very render that brings a new key', async () => {
    const h = harness<{ page: number }>({ loadingEachTime: true });
    const seen: boolean[] = [];
    function Probe(props: { k: number }) {
      const refresh = useRefresh(h.load, { fallback: 'Failed', loadingEachTime: true, key: props.k });
      seen.push(refresh.loading);
      return null;
    }
    const view = mount(<Probe k={0} />);
    h.pending[0].resolve({ page: 0 });
    await flush();
    expect(seen[seen.length - 1]).toBe(false);
    const before = seen.length;
    view.rerender(<Probe k={1} />);
    expect(seen[before]).toBe(true);
  });

  it('keeps the parts a reply leaves undefined, and the data when a load fails', async () => {
    const h = harness<{ a?: number; b?: number }>();
    mount(<h.Screen />);
    h.pending[0].resolve({ a: 1, b: 1 });
    await flush();
    void h.seen.current!.reload();
    h.pending[1].resolve({ a: 2, b: undefined });
    await flush();
    expect(h.seen.current!.data).toEqual({ a: 2, b: 1 });
    void h.seen.current!.reload();
    h.pending[2].reject(new Error(''));
    await flush();
    expect(h.seen.current!.error).toBe('Failed');
    expect(h.seen.current!.data).toEqual({ a: 2, b: 1 });
    void h.seen.current!.reload();
    h.pending[3].resolve({ a: 3 });
    await flush();
    expect(h.seen.current!.error).toBeNull();
  });

  it.each([
    [false, [true, false, false]],
    [true, [true, false, true]],
  ])('with loadingEachTime %s shows the loading state %o', async (each, states) => {
    const h = harness<{ a: number }>({ loadingEachTime: each });
    mount(<h.Screen />);
    const seen = [h.seen.current!.loading];
    h.pending[0].resolve({ a: 1 });
    await flush();
    seen.push(h.seen.current!.loading);
    void h.seen.current!.reload();
    await flush();
    seen.push(h.seen.current!.loading);
    expect(seen).toEqual(states);
  });

  it('loads on its timer until the screen closes, and starts the timer anew on a new key', async () => {
    vi.useFakeTimers();
    const h = harness<{ a: number }>({ every: 1000 });
    const view = mount(<h.Screen k="a" />);
    await advance(2500);
    expect(h.load).toHaveBeenCalledTimes(3);
    view.rerender(<h.Screen k="b" />);
    await advance(600);
    expect(h.load).toHaveBeenCalledTimes(4);
    await advance(600);
    expect(h.load).toHaveBeenCalledTimes(5);
    view.unmount();
    await advance(5000);
    expect(h.load).toHaveBeenCalledTimes(5);
  });

  it('cancels what was to run later when the screen closes', async () => {
    vi.useFakeTimers();
    const run = vi.fn();
    function Screen() {
      useLater()(1000, run);
      return null;
    }
    const view = mount(<Screen />);
    view.unmount();
    await advance(2000);
    expect(run).not.toHaveBeenCalled();
  });
});

describe('screen refresh on live events', () => {
  // A screen that cares for "Concerned" events, with its first load answered at 0 s.
  async function opened(options: Partial<RefreshOptions> = {}) {
    vi.useFakeTimers();
    const live = liveFeed();
    const h = harness<{ n: number }>({ events: ofTypes('Concerned'), ...options });
    const view = live.mount(<h.Screen />);
    const answer = async () => {
      const waiting = h.pending.splice(0);
      await act(async () => waiting.forEach((p) => p.resolve({ n: 1 })));
    };
    await answer();
    return { live, h, view, answer };
  }

  it('reloads within a second of an event that concerns it, and never for another', async () => {
    const { live, h } = await opened();
    live.send('Unrelated');
    await advance(3000);
    expect(h.load).toHaveBeenCalledTimes(1);
    live.send('Concerned');
    await advance(1000);
    expect(h.load).toHaveBeenCalledTimes(2);
  });

  it('turns a burst into at most one load a second, the last of them after the last event', async () => {
    const { live, h, answer } = await opened();
    for (let i = 0; i < 50; i++) {
      live.send('Concerned');
      await advance(60);
      await answer();
    }
    const lastEvent = Date.now() - 60;
    await advance(1000);
    const loads = h.started.slice(1);
    expect(loads.length).toBeGreaterThanOrEqual(3);
    expect(loads.length).toBeLessThanOrEqual(4);
    loads.slice(1).forEach((at, i) => expect(at - loads[i]).toBeGreaterThanOrEqual(1000));
    expect(loads.at(-1)! - lastEvent).toBeGreaterThan(0);
    expect(loads.at(-1)! - lastEvent).toBeLessThanOrEqual(1000);
  });

  it('holds the load an event asks for until the running one ends, then loads once', async () => {
    const { live, h, answer } = await opened();
    void h.seen.current!.reload();
    live.send('Concerned');
    live.send('Concerned');
    await advance(3000);
    expect(h.load).toHaveBeenCalledTimes(2);
    await answer();
    await advance(0);
    expect(h.load).toHaveBeenCalledTimes(3);
    // Another event while that load runs: one more after it ends, and no more.
    live.send('Concerned');
    await advance(3000);
    expect(h.load).toHaveBeenCalledTimes(3);
    await answer();
    await advance(1000);
    expect(h.load).toHaveBeenCalledTimes(4);
    await answer();
    await advance(5000);
    expect(h.load).toHaveBeenCalledTimes(4);
  });

  it("skips a timer tick while an event's load runs, and lets a later load serve an event", async () => {
    const { live, h, answer } = await opened({ every: 5000 });
    live.send('Concerned');
    await advance(4950);
    expect(h.load).toHaveBeenCalledTimes(2);
    await advance(100);
    expect(h.load).toHaveBeenCalledTimes(2);
    await answer();
    await advance(5000);
    expect(h.load).toHaveBeenCalledTimes(3);
    await answer();
    // A reload asked for right after an event is newer than the event: nothing more is needed.
    live.send('Concerned');
    void h.seen.current!.reload();
    await answer();
    await advance(2000);
    expect(h.load).toHaveBeenCalledTimes(4);
  });

  it('stops listening when the screen closes, and drops the load an event had asked for', async () => {
    const { live, h, view } = await opened();
    live.send('Concerned');
    view.unmount();
    expect(live.listeners.size).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
    await advance(3000);
    expect(h.load).toHaveBeenCalledTimes(1);
  });

  it('applies what an event load brings like any other load', async () => {
    const { live, h } = await opened();
    live.send('Concerned');
    await advance(1000);
    await act(async () => h.pending[0].resolve({ n: 2 }));
    expect(h.seen.current!.data).toEqual({ n: 2 });
  });
});
