import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { api, request } from '../src/api/client';

function reply(status: number, body: string) {
  return vi.fn(async () => new Response(body, { status }));
}

describe('API client', () => {
  beforeEach(() => localStorage.clear());
  afterEach(() => vi.unstubAllGlobals());

  it('sends the stored token, and no Authorization at all without one', async () => {
    const fetch = reply(200, '{"ok":true,"data":1,"error":null}');
    vi.stubGlobal('fetch', fetch);
    await request('/config');
    localStorage.setItem('auth_token', 'jaxle');
    await request('/config');
    const first = fetch.mock.calls[0] as unknown as [string, RequestInit];
    const second = fetch.mock.calls[1] as unknown as [string, RequestInit];
    expect(first[0]).toBe('http://localhost:3847/api/v1/config');
    expect(first[1].headers).toEqual({ 'Content-Type': 'application/json' });
    expect(second[1].headers).toEqual({ 'Content-Type': 'application/json', Authorization: 'Bearer jaxle' });
  });

  it.each([
    ['an envelope error', 200, '{"ok":false,"data":null,"error":"Signal not found or already resolved"}', 'Signal not found or already resolved'],
    ['an empty error', 200, '{"ok":false,"data":null,"error":""}', 'Unknown error'],
    ['no error at all', 401, '{"ok":false}', 'Unknown error'],
  ])('fails with %s', async (_name, status, body, message) => {
    vi.stubGlobal('fetch', reply(status, body));
    await expect(request('/signals')).rejects.toThrow(message);
  });

  it('takes ok true as success whatever the status', async () => {
    vi.stubGlobal('fetch', reply(500, '{"ok":true,"data":{"x":1},"error":null}'));
    await expect(request('/dashboard')).resolves.toEqual({ x: 1 });
  });

  it('fails on a reply that is not JSON', async () => {
    vi.stubGlobal('fetch', reply(200, '<html>'));
    await expect(request('/dashboard')).rejects.toThrow();
  });

  it('builds bodies and encodes path and query values', async () => {
    const fetch = reply(200, '{"ok":true,"data":null,"error":null}');
    vi.stubGlobal('fetch', fetch);
    await api.approveSignal('abc', 3);
    await api.toggleScanner('we/ather', false);
    await api.getMarkets('a&b');
    await api.getTrades({ limit: 20, offset: 40 });
    await api.triggerScan(null);
    await api.getLimits();
    await api.updateLimits({ max_event_exposure: 100 });
    const calls = fetch.mock.calls as unknown as [string, RequestInit][];
    expect(calls[0][1].body).toBe('{"signal_id":"abc","contracts":3}');
    expect(calls[0][1].method).toBe('POST');
    expect(calls[1][0]).toBe('http://localhost:3847/api/v1/scanners/we%2Father/toggle');
    expect(calls[2][0]).toBe('http://localhost:3847/api/v1/markets?category=a%26b');
    expect(calls[3][0]).toBe('http://localhost:3847/api/v1/trades?limit=20&offset=40');
    expect(calls[4][1].body).toBe('{"scanner":null}');
    expect(calls[5][0]).toBe('http://localhost:3847/api/v1/config/limits');
    expect(calls[6][0]).toBe('http://localhost:3847/api/v1/config/limits');
    expect(calls[6][1].method).toBe('PUT');
    expect(calls[6][1].body).toBe('{"max_event_exposure":100}');
  });
});
