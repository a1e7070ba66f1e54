import { describe, expect, it } from 'vitest';

import { Sidebar } from '../src/components/Sidebar';
import { exchangeStatus, flush, mockApi, mount } from './support';

const pill = (root: HTMLElement) => root.querySelector('[data-testid="environment"] span');

describe('the sidebar names where orders go on every screen', () => {
  it.each([
    { over: {}, word: 'PAPER' },
    { over: { environment: 'demo' as const }, word: 'DEMO' },
    { over: { environment: 'production' as const, live: true }, word: 'LIVE' },
    { over: { environment: 'none' as const, trading_enabled: false, connected: false }, word: 'NO EXCHANGE' },
  ])('$word', async ({ over, word }) => {
    mockApi({ getExchangeStatus: exchangeStatus(over) });
    const { root } = mount(<Sidebar path="/trades" connected={true} onSignOut={() => {}} />);
    await flush();
    expect(pill(root)?.textContent).toBe(word);
  });

  it('shows nothing when the status cannot be read', async () => {
    mockApi({ getExchangeStatus: new Error('Authentication required') });
    const { root } = mount(<Sidebar path="/" connected={false} onSignOut={() => {}} />);
    await flush();
    expect(pill(root)).toBeNull();
  });
});
