import { describe, expect, it, vi } from 'vitest';

import type { TradeSignal } from '../src/api/types';
import { Signals } from '../src/screens/Signals';
import { advance, button, click, flush, mockApi, mount } from './support';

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
    for (const badge of badges) expect(badge.className).toContain('text-[#6a7282]');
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
