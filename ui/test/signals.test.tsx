import { act } from 'preact/test-utils';
import { describe, expect, it, vi } from 'vitest';

import type { TradeSignal } from '../src/api/types';
import { Signals } from '../src/screens/Signals';
import { advance, button, click, flush, liveFeed, mockApi, mount } from './support';

function signal(over: Partial<TradeSignal>): TradeSignal {
  return {
    id: 'a0000000-0000-4000-8000-000000000001',
    ticker: 'KXHIGHNY-26DEC15-T45',
    market_title: 'High temp in NYC above 45°?',
    category: 'weather',
    side: 'yes',
    predicted_prob: 0.62,
    market_price: 0.456,
    edge: 0.164,
    confidence: 0.8,
    reasoning: 'Ensemble mean 47.2°F',
    suggested_contracts: 7,
    suggested_price: 0.46,
    status: 'pending',
    created_at: '2026-12-15T09:00:00Z',
    ...over,
  };
}

const pending = signal({});
const resolved = signal({ id: 'b0000000-0000-4000-8000-000000000002', category: 'mlb', ticker: 'KXMLBHIT-1', status: 'executed' });

describe('Signals screen', () => {
  it('splits pending from resolved and shows prices in cents', async () => {
    mockApi({ getSignals: [pending, resolved] });
    const screen = mount(<Signals />);
    await flush();
    expect(screen.text()).toContain('Pending Approval (1)');
    expect(screen.text()).toContain('Recently Resolved (1)');
    expect(screen.text()).toContain('46¢');
    expect(screen.text()).toContain('16.4%');
    expect(screen.text()).toContain('80%');
  });

  it('shows "mlb" in the grey of other categories', async () => {
    mockApi({ getSignals: [signal({ category: 'mlb' }), resolved] });
    const screen = mount(<Signals />);
    await flush();
    const badges = [...screen.root.querySelectorAll('span')].filter((s) => s.textContent === 'mlb');
    expect(badges).toHaveLength(2);
    for (const badge of badges) expect(badge.className).toContain('text-muted');
  });

  it('approves with exactly the suggested contracts, marks the card busy and reloads', async () => {
    let answer: (value: unknown) => void = () => {};
    const spies = mockApi({
      getSignals: [pending],
      approveSignal: () => new Promise((r) => (answer = r)),
    });
    const screen = mount(<Signals />);
    await flush();
    click(button(screen.root, 'Approve'));
    expect(spies.approveSignal).toHaveBeenCalledWith(pending.id, 7);
    expect(button(screen.root, '...').disabled).toBe(true);
    expect(button(screen.root, 'Reject').disabled).toBe(true);
    answer('Signal approved');
    await flush();
    expect(spies.getSignals).toHaveBeenCalledTimes(2);
    expect(button(screen.root, 'Approve').disabled).toBe(false);
  });

  it.each([
    ['Approve', 'approveSignal', new Error('Signal not found or already resolved'), 'Signal not found or already resolved'],
    ['Reject', 'rejectSignal', new Error(''), 'Rejection failed'],
  ] as const)('a refused %s shows the text and does not reload', async (label, operation, failure, shown) => {
    const spies = mockApi({ getSignals: [pending], [operation]: failure });
    const screen = mount(<Signals />);
    await flush();
    click(button(screen.root, label));
    await flush();
    expect(screen.root.querySelector('[role="alert"]')?.textContent).toContain(shown);
    expect(spies.getSignals).toHaveBeenCalledTimes(1);
  });

  it('keeps the last list when a refresh fails, and refreshes every 5 s until closed', async () => {
    vi.useFakeTimers();
    let fail = false;
    const spies = mockApi({ getSignals: () => (fail ? new Error('') : [pending]) });
    const screen = mount(<Signals />);
    await advance(0);
    fail = true;
    await advance(5000);
    expect(spies.getSignals).toHaveBeenCalledTimes(2);
    expect(screen.text()).toContain('Failed to load signals');
    expect(screen.text()).toContain('Pending Approval (1)');
    screen.unmount();
    await advance(20_000);
    expect(spies.getSignals).toHaveBeenCalledTimes(2);
  });

  it('reloads soon after a signal is created or resolved, and not for other events', async () => {
    vi.useFakeTimers();
    let list = [pending];
    const spies = mockApi({ getSignals: () => list });
    const live = liveFeed();
    const screen = live.mount(<Signals />);
    await advance(0);
    list = [pending, signal({ id: 'c0000000-0000-4000-8000-000000000009', ticker: 'KXNEW-1' })];
    live.send('TradeExecuted');
    await advance(2000);
    expect(spies.getSignals).toHaveBeenCalledTimes(1);
    for (const type of ['NewSignal', 'SignalUpdated']) {
      live.send(type);
      await advance(1000);
    }
    expect(spies.getSignals).toHaveBeenCalledTimes(3);
    expect(screen.text()).toContain('KXNEW-1');
  });

  it('changes nothing when a reply lands after the screen closed', async () => {
    let answer: (value: unknown) => void = () => {};
    mockApi({ getSignals: () => new Promise((r) => (answer = r)) });
    const errors = vi.spyOn(console, 'error');
    const screen = mount(<Signals />);
    screen.unmount();
    answer([pending]);
    await flush();
    expect(screen.root.innerHTML).toBe('');
    expect(errors).not.toHaveBeenCalled();
  });
});

describe('Signals keyboard review', () => {
  const cards = [1, 2, 3, 4].map((n) =>
    signal({ id: `c000000${n}-0000-4000-8000-000000000000`, ticker: `KXCARD-${n}`, suggested_contracts: n + 10 }),
  );
  const [one, two, three, four] = cards;

  function press(key: string, init: KeyboardEventInit = {}, target: EventTarget = document.body) {
    act(() => void target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init })));
  }

  // The ticker of each selected card, and which cards carry the ring.
  function selection(root: HTMLElement) {
    const sections = [...root.querySelectorAll('section[aria-selected]')];
    return {
      selected: sections.filter((s) => s.getAttribute('aria-selected') === 'true').map((s) => s.querySelector('.font-mono')?.textContent),
      ringed: sections.filter((s) => s.className.includes('ring-2')).map((s) => s.querySelector('.font-mono')?.textContent),
      unselected: sections.filter((s) => s.getAttribute('aria-selected') === 'false').length,
    };
  }

  async function opened(list: () => TradeSignal[] = () => cards, replies = {}) {
    const spies = mockApi({ getSignals: list, approveSignal: 'Signal approved', rejectSignal: 'Signal rejected', ...replies });
    const screen = mount(<Signals />);
    await flush();
    return { spies, screen };
  }

  it.each([
    [[], 'KXCARD-1'],
    [['j'], 'KXCARD-2'],
    [['ArrowDown', 'j', 'ArrowDown', 'j', 'j'], 'KXCARD-4'],
    [['k', 'ArrowUp'], 'KXCARD-1'],
    [['j', 'j', 'k'], 'KXCARD-2'],
    [['ArrowDown', 'ArrowUp'], 'KXCARD-1'],
  ])('after %j the selected card is %s, alone and ringed', async (keys, ticker) => {
    const { screen } = await opened();
    keys.forEach((key) => press(key));
    expect(selection(screen.root)).toEqual({ selected: [ticker], ringed: [ticker], unselected: 3 });
  });

  it.each([
    ['a', 'approveSignal', [two.id, 12]],
    ['r', 'rejectSignal', [two.id]],
  ] as const)('%s decides the selected signal as its button does, and the next card is selected', async (key, operation, args) => {
    let decided = false;
    const { spies, screen } = await opened(() => (decided ? [one, three, four] : cards), {
      [operation]: () => ((decided = true), 'done'),
    });
    press('j');
    press(key);
    await flush();
    expect(spies[operation]).toHaveBeenCalledTimes(1);
    expect(spies[operation]).toHaveBeenCalledWith(...args);
    expect(selection(screen.root).selected).toEqual(['KXCARD-3']);
    expect(button(screen.root, 'Approve')).toBeTruthy();
  });

  it('follows the cards as they come and go', async () => {
    let list = cards;
    const { screen } = await opened(() => list);
    const after = async (next: TradeSignal[]) => {
      list = next;
      click(button(screen.root, 'Refresh'));
      await flush();
      return selection(screen.root).selected;
    };
    const zero = signal({ id: 'c0000000-0000-4000-8000-000000000000', ticker: 'KXCARD-0' });
    press('j');
    // A newer signal on top leaves the selection where it is.
    expect(await after([zero, ...cards])).toEqual(['KXCARD-2']);
    // The selected card and the one below it leave: the next that stays is chosen.
    expect(await after([zero, one, four])).toEqual(['KXCARD-4']);
    // The bottom card leaves: the one above it.
    expect(await after([zero, one])).toEqual(['KXCARD-1']);
    expect(await after([])).toEqual([]);
    expect(screen.text()).toContain('No pending signals');
    expect(await after([three])).toEqual(['KXCARD-3']);
  });

  it('ignores keys typed in a field, with a modifier, held down, or once the screen has closed', async () => {
    const { spies, screen } = await opened();
    const field = document.createElement('input');
    document.body.append(field);
    const area = document.createElement('div');
    area.contentEditable = 'true';
    document.body.append(area);
    for (const [key, init, target] of [
      ['j', {}, field],
      ['a', {}, field],
      ['j', {}, area],
      ['j', { ctrlKey: true }],
      ['ArrowDown', { altKey: true }],
      ['j', { metaKey: true }],
      ['ArrowDown', { shiftKey: true }],
      ['a', { ctrlKey: true }],
      ['a', { repeat: true }],
      ['r', { repeat: true }],
      ['?', {}, field],
    ] as [string, KeyboardEventInit, EventTarget?][]) {
      press(key, init, target);
    }
    await flush();
    expect(selection(screen.root).selected).toEqual(['KXCARD-1']);
    expect(spies.approveSignal).not.toHaveBeenCalled();
    expect(spies.rejectSignal).not.toHaveBeenCalled();
    expect(screen.text()).not.toContain('Keyboard Shortcuts');
    screen.unmount();
    press('a');
    await flush();
    expect(spies.approveSignal).not.toHaveBeenCalled();
  });

  it('does not decide a card again while its decision is on its way', async () => {
    const { spies } = await opened(() => cards, { approveSignal: () => new Promise(() => {}) });
    press('a');
    await flush();
    press('a');
    await flush();
    expect(spies.approveSignal).toHaveBeenCalledTimes(1);
  });

  it('? shows and hides the list of keys', async () => {
    const { screen } = await opened(() => []);
    press('?', { shiftKey: true });
    expect(screen.text()).toContain('Keyboard Shortcuts');
    for (const line of ['j / ↓', 'k / ↑', 'Approve the selected signal', 'Reject the selected signal']) {
      expect(screen.text()).toContain(line);
    }
    press('?', { shiftKey: true });
    expect(screen.text()).not.toContain('Keyboard Shortcuts');
  });
});
