import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { API_BASE } from '../src/api/client';
import { Toasts } from '../src/components/Toast';
import { Trades } from '../src/screens/Trades';
import { DOWNLOAD_EVENT, REVOKE_AFTER_MS } from '../src/tradeExport';
import { advance, button, click, mockApi, mount } from './support';

// Multi-byte text and CRLF line ends: the saved file must hold exactly these bytes.
const CSV = 'created_at,ticker,category,side,count,price,cost,pnl,status,settled_at\r\n' +
  '2026-12-15T09:18:49Z,"Zürich ""high""",weather,yes,10,0.42,4.2,-3.5,settled,2026-12-16T00:00:00Z\r\n';

interface Saved {
  href: string;
  download: string;
  attached: boolean;
}

let saved: Saved[];
let blobs: Blob[];
let revoked: string[];

function stubFetch(reply: () => Response | Promise<Response>) {
  const fetch = vi.fn(async (_url: string, _init?: RequestInit) => reply());
  vi.stubGlobal('fetch', fetch);
  return fetch;
}

const csvReply = () => new Response(new TextEncoder().encode(CSV), { status: 200, headers: { 'Content-Type': 'text/csv; charset=utf-8' } });

async function open() {
  mockApi({ getTrades: { trades: [], total: 0 } });
  const screen = mount(
    <>
      <Trades />
      <Toasts />
    </>,
  );
  await advance(0);
  return screen;
}

beforeEach(() => {
  vi.useFakeTimers();
  saved = [];
  blobs = [];
  revoked = [];
  localStorage.setItem('auth_token', 'tok-123');
  vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
    blobs.push(blob as Blob);
    return `blob:export-${blobs.length}`;
  });
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation((url) => void revoked.push(url));
  vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
    saved.push({ href: this.href, download: this.download, attached: this.isConnected });
  });
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('Export CSV on Trade History', () => {
  it('downloads the export of the current filter as trades.csv, byte for byte, and lets the blob go', async () => {
    const fetch = stubFetch(csvReply);
    const screen = await open();
    click(button(screen.root, 'Nhl'));
    await advance(0);
    click(button(screen.root, 'Export CSV'));
    await advance(0);

    expect(fetch).toHaveBeenCalledTimes(1);
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe(`${API_BASE}/trades/export?category=nhl`);
    expect(init?.headers).toEqual({ Authorization: 'Bearer tok-123' });
    expect(saved).toEqual([{ href: 'blob:export-1', download: 'trades.csv', attached: true }]);
    expect(new Uint8Array(await blobs[0].arrayBuffer())).toEqual(new TextEncoder().encode(CSV));
    expect(document.querySelector('a[download]')).toBeNull();

    expect(revoked).toEqual([]);
    await advance(REVOKE_AFTER_MS);
    expect(revoked).toEqual(['blob:export-1']);
  });

  it('asks for every trade under "All", and is busy until the file is in', async () => {
    let answer: (r: Response) => void = () => {};
    const fetch = stubFetch(() => new Promise<Response>((resolve) => (answer = resolve)));
    const screen = await open();
    click(button(screen.root, 'Export CSV'));
    await advance(0);
    expect(fetch.mock.calls[0][0]).toBe(`${API_BASE}/trades/export`);
    expect(button(screen.root, 'Export CSV').disabled).toBe(true);

    answer(csvReply());
    await advance(0);
    expect(button(screen.root, 'Export CSV').disabled).toBe(false);
    expect(saved).toHaveLength(1);
  });

  it.each([
    ['an envelope', () => new Response('{"ok":false,"data":null,"error":"Authentication required"}', { status: 401 }), 'Authentication required'],
    ['plain text', () => new Response('Failed to deserialize query string: category: unknown variant', { status: 400 }), 'Failed to deserialize query string: category: unknown variant'],
    ['nothing', () => new Response('', { status: 500 }), 'Export failed (HTTP 500)'],
  ])('shows a refusal given as %s and saves nothing', async (_, reply, text) => {
    stubFetch(reply);
    const screen = await open();
    click(button(screen.root, 'Export CSV'));
    await advance(0);
    expect(screen.root.querySelector('[role="alert"] span')?.textContent).toBe(text);
    expect(saved).toEqual([]);
    expect(blobs).toEqual([]);
  });

  it('names the file the desktop window saved in a toast, or why it could not', async () => {
    const screen = await open();
    const announce = (detail: object) => window.dispatchEvent(new CustomEvent(DOWNLOAD_EVENT, { detail }));
    const toasts = () => [...screen.root.querySelectorAll('[data-tone]')].map((t) => [t.getAttribute('data-tone'), t.textContent]);

    announce({ file: 'trades (1).csv', folder: '/home/ada/Downloads', error: '' });
    await advance(0);
    expect(toasts()).toEqual([['green', 'Saved trades (1).csv' + 'in /home/ada/Downloads']]);

    announce({ file: '', folder: '', error: 'cannot create /home/ada/Downloads: Permission denied' });
    await advance(0);
    expect(toasts()[1]).toEqual(['red', 'Could not save trades.csv' + 'cannot create /home/ada/Downloads: Permission denied']);

    screen.unmount();
    announce({ file: 'trades (2).csv', folder: '/tmp', error: '' });
    expect(document.body.textContent).not.toContain('trades (2).csv');
  });
});
