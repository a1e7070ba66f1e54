// "Export CSV" on Trade History against a real engine with a demo store: the downloaded file holds
// every trade of the filter, newest first, as the JSON listing shows them.
import { readFile } from 'node:fs/promises';

import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import type { Trade as TradeRecord } from '../src/api/types';
import { API, signInNewUser, type Stack, startStack, stopStack, UI_URL } from './harness';

const HEADER = 'created_at,ticker,category,side,count,price,cost,pnl,status,settled_at';

type Trade = Pick<
  TradeRecord,
  'created_at' | 'ticker' | 'category' | 'side' | 'count' | 'price' | 'cost' | 'pnl' | 'status' | 'settled_at'
>;

let stack: Stack;
let page: Page;
let token: string;

async function listing(category: string | null): Promise<Trade[]> {
  const all: Trade[] = [];
  for (let offset = 0; ; offset += 200) {
    const query = new URLSearchParams({ limit: '200', offset: String(offset), ...(category ? { category } : {}) });
    const reply = await fetch(`${API}/trades?${query}`, { headers: { Authorization: `Bearer ${token}` } });
    const trades = ((await reply.json()) as { data: { trades: Trade[] } }).data.trades;
    all.push(...trades);
    if (trades.length < 200) return all;
  }
}

// The demo store's texts need no quoting; a quoted field would show up here as a mismatch.
function fields(line: string) {
  const [created_at, ticker, category, side, count, price, cost, pnl, status, settled_at] = line.split(',');
  return { created_at, ticker, category, side, count, price, cost, pnl, status, settled_at };
}

// A listed trade as its line reads back: numbers compared by value, absent values empty.
function expected(t: Trade) {
  return {
    created_at: t.created_at,
    ticker: t.ticker,
    category: t.category,
    side: t.side,
    count: String(t.count),
    price: t.price,
    cost: t.cost,
    pnl: t.pnl,
    status: t.status,
    settled_at: t.settled_at ?? '',
  };
}

function parsed(line: string) {
  const f = fields(line);
  return { ...f, price: Number(f.price), cost: Number(f.cost), pnl: f.pnl === '' ? null : Number(f.pnl) };
}

async function exportFile(): Promise<{ name: string; text: string }> {
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.getByRole('button', { name: 'Export CSV', exact: true }).click(),
  ]);
  const path = await download.path();
  return { name: download.suggestedFilename(), text: await readFile(path, 'utf8') };
}

beforeAll(async () => {
  stack = await startStack();
  page = stack.page;
  token = await signInNewUser(page, 'export');
});

afterAll(() => stopStack(stack));

describe('Export CSV', () => {
  it.each([
    ['All', null],
    ['Weather', 'weather'],
  ])('downloads every trade under "%s" as the listing shows them, newest first', async (filter, category) => {
    await page.goto(`${UI_URL}/trades`);
    await page.getByRole('button', { name: filter, exact: true }).click();
    // The demo engine keeps trading: compare only an export whose listing stayed the same around it.
    for (let attempt = 1; ; attempt++) {
      const before = await listing(category);
      const file = await exportFile();
      const after = await listing(category);
      if (JSON.stringify(before) !== JSON.stringify(after) && attempt < 5) continue;

      expect(file.name).toBe('trades.csv');
      expect(file.text.startsWith(`${HEADER}\r\n`)).toBe(true);
      expect(file.text.endsWith('\r\n')).toBe(true);
      const lines = file.text.slice(0, -2).split('\r\n').slice(1);
      expect(before.length).toBeGreaterThan(category ? 0 : 200);
      expect(lines.map(parsed)).toEqual(after.map(expected));
      return;
    }
  });
});
