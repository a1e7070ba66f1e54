import { describe, expect, it, vi } from 'vitest';

import { api } from '../src/api/client';
import type { Trade, TradeList } from '../src/api/types';
import { Trades } from '../src/screens/Trades';
import { advance, button, click, flush, mount } from './support';

type Params = Record<string, string>;

function trade(id: number, over: Partial<Trade> = {}): Trade {
  return {
    id,
    signal_id: null,
    ticker: `KXHIGHNY-26DEC15-T${id}`,
    category: 'weather',
    side: 'yes',
    count: 10,
    price: 0.42,
    cost: 4.2,
    pnl: null,
    status: 'executed',
    kalshi_order_id: null,
    created_at: '2026-12-15T09:18:49Z',
    settled_at: null,
    ...over,
  };
}

const many = (n: number, over: Partial<Trade> = {}) => Array.from({ length: n }, (_, i) => trade(i + 1, over));

// Answers as the service does: the filter first, then the page out of what is left.
function reply(all: Trade[], params: Params): TradeList {
  const matching = params.category ? all.filter((t) => t.category === params.category) : all;
  const offset = Number(params.offset);
  return { trades: matching.slice(offset, offset + Number(params.limit)), total: matching.length };
}

function serve(all: Trade[]) {
  return vi.spyOn(api, 'getTrades').mockImplementation(async (params) => reply(all, params as Params));
}

const rows = (root: HTMLElement) => root.querySelectorAll('tbody tr').length;

// The large figure of a stat card, found by its label.
function card(root: HTMLElement, label: string): HTMLElement {
  const heading = [...root.querySelectorAll('span')].find((s) => s.textContent === label);
  if (!heading) throw new Error(`no card "${label}"`);
  return heading.parentElement!.nextElementSibling as HTMLElement;
}

describe('Trade History paging and filters', () => {
  it('splits 26 trades over two pages and disables Next on the last', async () => {
    const spy = serve(many(26));
    const screen = mount(<Trades />);
    await flush();
    expect(screen.text()).toContain('26 total trades across all categories');
    expect(screen.text()).toContain('Showing 1–25 of 26');
    expect(rows(screen.root)).toBe(25);
    expect(button(screen.root, 'Previous').disabled).toBe(true);

    click(button(screen.root, 'Next'));
    await flush();
    expect(screen.text()).toContain('Showing 26–26 of 26');
    expect(rows(screen.root)).toBe(1);
    expect(button(screen.root, 'Next').disabled).toBe(true);
    expect(button(screen.root, 'Previous').disabled).toBe(false);
    // Parameters go as text, in this order, without a category for "all".
    expect(spy.mock.calls.map(([p]) => Object.entries(p!))).toEqual([
      [['limit', '25'], ['offset', '0']],
      [['limit', '25'], ['offset', '25']],
    ]);
  });

  it('returns to page 0 with the category when the filter changes on page 3', async () => {
    const all = [...many(80), ...many(3, { category: 'nhl' }).map((t) => ({ ...t, id: t.id + 100 }))];
    const spy = serve(all);
    const screen = mount(<Trades />);
    await flush();
    for (let i = 0; i < 3; i++) {
      click(button(screen.root, 'Next'));
      await flush();
    }
    expect(spy).toHaveBeenLastCalledWith({ limit: '25', offset: '75' });

    click(button(screen.root, 'Nhl'));
    await flush();
    expect(Object.entries(spy.mock.lastCall![0]!)).toEqual([['limit', '25'], ['offset', '0'], ['category', 'nhl']]);
    expect(rows(screen.root)).toBe(3);
    expect(screen.text()).not.toContain('Showing');
    expect(button(screen.root, 'Nhl').className).toContain('text-white');
    expect(button(screen.root, 'All').className).not.toContain('text-white');

    click(button(screen.root, 'All'));
    await flush();
    expect(spy).toHaveBeenLastCalledWith({ limit: '25', offset: '0' });
  });

  it('keeps the table mounted while the next page loads', async () => {
    const all = many(30);
    const spy = serve(all);
    const screen = mount(<Trades />);
    await flush();
    const table = screen.root.querySelector('table')!;
    let answer: (list: TradeList) => void = () => {};
    spy.mockImplementationOnce(() => new Promise((r) => (answer = r)));

    click(button(screen.root, 'Next'));
    await flush();
    expect(screen.text()).toContain('Loading trades...');
    expect(table.isConnected).toBe(true);

    answer(reply(all, { limit: '25', offset: '25' }));
    await flush();
    expect(screen.text()).not.toContain('Loading trades...');
    expect(screen.root.querySelector('table')).toBe(table);
    expect(rows(screen.root)).toBe(5);
  });

  it('loads only on opening and on changes, never on a timer', async () => {
    vi.useFakeTimers();
    const spy = serve([]);
    const screen = mount(<Trades />);
    await advance(0);
    expect(screen.text()).toContain('No trades found');
    expect(screen.text()).toContain('Trades will appear here once the engine starts executing');
    await advance(60_000);
    expect(spy).toHaveBeenCalledTimes(1);
  });
});

describe('Trade History figures', () => {
  it.each([
    ['no results yet', [null, null], '0', '0', '$0.00', 'text-positive'],
    ['a losing page, 0 counted as a loss', [2.5, -6, 0, null], '1', '2', '$-3.50', 'text-negative'],
    ['float dust summing to nothing', [0.3, -0.1, -0.2], '1', '2', '$0.00', 'text-positive'],
  ])('%s', async (_, results, wins, losses, pnl, tone) => {
    serve(results.map((r, i) => trade(i + 1, { pnl: r })));
    const screen = mount(<Trades />);
    await flush();
    expect(card(screen.root, 'Wins').textContent).toBe(wins);
    expect(card(screen.root, 'Losses').textContent).toBe(losses);
    expect(card(screen.root, 'Page P&L').textContent).toBe(pnl);
    expect(card(screen.root, 'Page P&L').className).toContain(tone);
  });

  it('shows a row with its price in cents, its cost, result and colours', async () => {
    serve([
      trade(1, { category: 'mlb', side: 'no', price: 0.456, cost: 1234.5, pnl: -3.5, status: 'failed' }),
      trade(2, { pnl: 0, status: 'pending_review', created_at: 'not a time' }),
      trade(3, { category: 'nba' }),
    ]);
    const screen = mount(<Trades />);
    await flush();
    const [first, second, third] = [...screen.root.querySelectorAll('tbody tr')].map((r) => [...r.querySelectorAll('td')]);
    const text = first.map((td) => td.textContent);
    expect(text.slice(1)).toEqual(['KXHIGHNY-26DEC15-T1', 'mlb', 'NO', '10', '46¢', '$1,234.50', '$-3.50', 'failed']);
    expect(text[0]).toContain('Dec 15');
    expect(first[2].firstElementChild!.className).toContain('text-muted');
    expect(first[3].firstElementChild!.className).toContain('text-negative');
    expect(first[7].firstElementChild!.className).toContain('text-negative');
    expect(first[8].firstElementChild!.className).toContain('text-negative');
    expect(second.map((td) => td.textContent)).toEqual(
      expect.arrayContaining(['not a time', 'YES', '+$0.00', 'pending_review']),
    );
    expect(second[7].firstElementChild!.className).toContain('text-positive');
    expect(second[8].firstElementChild!.className).toContain('text-soft');
    expect(third[2].firstElementChild!.className).toContain('text-warning');
    expect(third[7].textContent).toBe('--');
  });

  it.each([
    ['Failed to load trades', new Error('')],
    ['database is locked', new Error('database is locked')],
  ])('a failed load keeps the last page and shows "%s"', async (shown, failure) => {
    const spy = serve(many(30));
    const screen = mount(<Trades />);
    await flush();
    spy.mockRejectedValueOnce(failure);
    click(button(screen.root, 'Next'));
    await flush();
    expect(screen.root.querySelector('[role="alert"]')?.textContent).toContain(shown);
    expect(rows(screen.root)).toBe(25);
    expect(screen.text()).toContain('Showing 1–25 of 30');
    expect(screen.text()).not.toContain('Loading trades...');
  });
});
