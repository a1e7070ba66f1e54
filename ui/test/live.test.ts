import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { startLiveClient } from '../src/live/client';

// A stand-in socket the tests drive by hand.
class FakeSocket {
  static OPEN = 1;
  static made: FakeSocket[] = [];
  readyState = 0;
  sent: string[] = [];
  onopen: (() => void) | null = null;
  onmessage: ((m: { data: string }) => void) | null = null;
  onerror: (() => void) | null = null;
  onclose: (() => void) | null = null;
  constructor(public url: string) {
    FakeSocket.made.push(this);
  }
  open() {
    this.readyState = 1;
    this.onopen?.();
  }
  send(text: string) {
    this.sent.push(text);
  }
  close() {
    this.readyState = 3;
    this.onclose?.();
  }
}

describe('live event client', () => {
  beforeEach(() => {
    FakeSocket.made = [];
    vi.useFakeTimers();
    vi.stubGlobal('WebSocket', FakeSocket);
    vi.spyOn(console, 'log').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it('connects at once and retries 3 s after every close', () => {
    const live = startLiveClient();
    expect(FakeSocket.made).toHaveLength(1);
    expect(FakeSocket.made[0].url).toBe('ws://localhost:3847/ws');
    FakeSocket.made[0].close();
    expect(live.connected).toBe(false);
    vi.advanceTimersByTime(2999);
    expect(FakeSocket.made).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(FakeSocket.made).toHaveLength(2);
    FakeSocket.made[1].open();
    expect(live.connected).toBe(true);
    live.stop();
  });

  it('keeps the last 101 frames and drops what is not JSON', () => {
    const live = startLiveClient();
    const socket = FakeSocket.made[0];
    socket.open();
    for (let i = 0; i < 150; i++) socket.onmessage?.({ data: JSON.stringify({ type: 'Heartbeat', n: i }) });
    expect(live.events).toHaveLength(101);
    expect((live.events[0] as { n: number }).n).toBe(49);
    socket.onmessage?.({ data: 'not json' });
    expect(live.events).toHaveLength(101);
    expect(live.connected).toBe(true);
    live.stop();
  });

  it('sends only while open', () => {
    const live = startLiveClient();
    live.send({ type: 'PauseEngine' });
    expect(FakeSocket.made[0].sent).toEqual([]);
    FakeSocket.made[0].open();
    live.send({ type: 'PauseEngine' });
    expect(FakeSocket.made[0].sent).toEqual(['{"type":"PauseEngine"}']);
    live.stop();
  });

  it('hands every event frame to its listeners until they leave', () => {
    const live = startLiveClient();
    const socket = FakeSocket.made[0];
    socket.open();
    const heard: string[] = [];
    const leave = live.subscribe((event) => heard.push(event.type));
    socket.onmessage?.({ data: '{"type":"NewSignal","data":{}}' });
    socket.onmessage?.({ data: '[1, 2]' });
    socket.onmessage?.({ data: '{"type":"Heartbeat","data":{"timestamp":"t"}}' });
    leave();
    socket.onmessage?.({ data: '{"type":"TradeExecuted","data":{}}' });
    expect(heard).toEqual(['NewSignal', 'Heartbeat']);
    live.stop();
  });
});
