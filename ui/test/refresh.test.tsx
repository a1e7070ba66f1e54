import { describe, expect, it, vi } from 'vitest';

import { type Refresh, type RefreshOptions, useLater, useRefresh } from '../src/refresh';
import { advance, flush, mount } from './support';

// A screen reduced to its refresh: every load is a promise the test answers by hand.
function harness<T extends object>(options: Partial<RefreshOptions> & { key?: unknown } = {}) {
  const pending: { resolve: (v: T) => void; reject: (e: Error) => void }[] = [];
  const load = vi.fn(() => new Promise<T>((resolve, reject) => pending.push({ resolve, reject })));
  const seen: { current?: Refresh<T> } = {};
  function Screen(props: { k?: unknown }) {
    seen.current = useRefresh(load, { fallback: 'Failed', ...options, key: props.k });
    return null;
  }
  return { pending, load, seen, Screen };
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
