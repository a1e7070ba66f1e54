// The live event client: one WebSocket to the engine for the life of the page, reopened 3 s
// after every close. It keeps the latest events and the connected flag for the indicator.

import { WS_URL } from '../settings';

export { WS_URL };
export const RETRY_MS = 3000;
export const KEPT_EVENTS = 101;

// A frame of the engine's live socket: the event's name and its record.
export interface LiveEvent {
  type: string;
  data: Record<string, unknown> | null;
}

export interface LiveClient {
  readonly connected: boolean;
  readonly events: readonly unknown[];
  send(message: unknown): void;
  // Calls the listener with every frame that arrives from now on, until the returned function is
  // called.
  subscribe(listener: (event: LiveEvent) => void): () => void;
  stop(): void;
}

export function startLiveClient(onChange: () => void = () => {}): LiveClient {
  let socket: WebSocket | null = null;
  let retry: ReturnType<typeof setTimeout> | null = null;
  let stopped = false;
  const state = { connected: false, events: [] as unknown[] };
  const listeners = new Set<(event: LiveEvent) => void>();

  const schedule = () => {
    if (stopped || retry !== null) return;
    retry = setTimeout(() => {
      retry = null;
      connect();
    }, RETRY_MS);
  };

  function connect() {
    try {
      socket = new WebSocket(WS_URL);
    } catch (error) {
      console.log('[WS] Connection error:', error);
      schedule();
      return;
    }
    socket.onopen = () => {
      state.connected = true;
      console.log('[WS] Connected to engine');
      onChange();
    };
    socket.onmessage = (message: MessageEvent) => {
      try {
        const event = JSON.parse(String(message.data));
        state.events = [...state.events.slice(-(KEPT_EVENTS - 1)), event];
        onChange();
        if (event && typeof event === 'object' && typeof event.type === 'string') {
          listeners.forEach((listener) => listener(event as LiveEvent));
        }
      } catch (error) {
        console.log('[WS] Parse error:', error);
      }
    };
    socket.onerror = () => socket?.close();
    socket.onclose = () => {
      state.connected = false;
      console.log('[WS] Disconnected, reconnecting in 3s...');
      onChange();
      schedule();
    };
  }

  connect();
  return {
    get connected() {
      return state.connected;
    },
    get events() {
      return state.events;
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    send(message: unknown) {
      if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
    },
    stop() {
      stopped = true;
      if (retry !== null) clearTimeout(retry);
      retry = null;
      socket?.close();
    },
  };
}
