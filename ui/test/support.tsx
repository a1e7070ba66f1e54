// What the screen tests stand on: a mounted screen, the API client's operations replaced one by
// one, and a way to let pending replies land.
import { type ComponentChild, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, vi } from 'vitest';

import { api } from '../src/api/client';
import type { ExchangeStatus } from '../src/api/types';
import type { LiveClient, LiveEvent } from '../src/live/client';
import { LiveContext } from '../src/live/events';

type Api = typeof api;

// Every tree a test mounted: unmounted after it, so that no listener of a screen outlives its test.
const mounted = new Set<HTMLElement>();

afterEach(() => {
  mounted.forEach((root) => act(() => render(null, root)));
  mounted.clear();
  vi.restoreAllMocks();
  vi.useRealTimers();
  document.body.innerHTML = '';
  localStorage.clear();
});

// Replaces operations of the API client: a value is answered, an Error is thrown.
export function mockApi(replies: { [K in keyof Api]?: unknown }) {
  const spies = {} as { [K in keyof Api]: ReturnType<typeof vi.fn> };
  for (const [name, reply] of Object.entries(replies)) {
    const fn = vi.fn(async () => {
      const value = typeof reply === 'function' ? (reply as () => unknown)() : reply;
      if (value instanceof Error) throw value;
      return value;
    });
    vi.spyOn(api, name as keyof Api).mockImplementation(fn as never);
    spies[name as keyof Api] = fn;
  }
  return spies;
}

export interface Mounted {
  root: HTMLElement;
  rerender: (node: ComponentChild) => void;
  unmount: () => void;
  text: () => string;
}

export function mount(node: ComponentChild): Mounted {
  const root = document.createElement('div');
  document.body.append(root);
  mounted.add(root);
  act(() => render(node, root));
  return {
    root,
    rerender: (next) => act(() => render(next, root)),
    unmount: () => act(() => render(null, root)),
    text: () => root.textContent ?? '',
  };
}

// Lets every pending reply and the renders it causes happen.
export const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  });

// With fake timers: moves the clock and lets what it starts land.
export async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

export function button(root: HTMLElement, text: string): HTMLButtonElement {
  const found = [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === text);
  if (!found) throw new Error(`no button "${text}"`);
  return found;
}

export function click(element: HTMLElement) {
  act(() => element.click());
}

export function type(input: HTMLInputElement, value: string) {
  act(() => {
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

// The interface's one live connection, fed by hand.
export function liveFeed() {
  const listeners = new Set<(event: LiveEvent) => void>();
  const client: LiveClient = {
    connected: true,
    events: [],
    send() {},
    stop() {},
    subscribe(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
  return {
    listeners,
    send: (type: string, data: LiveEvent['data'] = null) => act(() => listeners.forEach((listener) => listener({ type, data }))),
    mount: (node: ComponentChild) => mount(<LiveContext.Provider value={client}>{node}</LiveContext.Provider>),
  };
}

// The exchange status route's record: the paper exchange, synced at 09:00:00 UTC with $1,000, and
// no key in place (which the paper exchange does not need).
export const KEY_FILE = '/opt/moonwake/keys/kalshi-private.pem';
export const KEY_MISSING = `No private key at ${KEY_FILE}: save the key file the exchange gave you there`;

export function exchangeStatus(over: Partial<ExchangeStatus> = {}): ExchangeStatus {
  return {
    environment: 'paper',
    live: false,
    trading_enabled: true,
    key_id_set: false,
    key_file: KEY_FILE,
    key_file_state: 'missing',
    key_problem: KEY_MISSING,
    connected: true,
    last_sync: '2026-12-15T09:00:00Z',
    balance: 1000,
    exchange_trading: true,
    last_error: null,
    trading_state: 'active',
    orders_held_because: null,
    market_data_age_seconds: 12,
    market_data_error: null,
    scanners: [],
    ledger_mismatch: null,
    ...over,
  };
}
