import { act } from 'preact/test-utils';
import { describe, expect, it, vi } from 'vitest';

import { showToast, TOAST_MS, Toasts } from '../src/components/Toast';
import { advance, mount } from './support';

const titles = (root: HTMLElement) => [...root.querySelectorAll('p.font-semibold')].map((p) => p.textContent);
const toast = (title: string, level = 'info') => act(() => showToast({ level, title, body: `${title} body` }));

describe('toasts', () => {
  it.each([
    ['success', 'text-positive', 'status'],
    ['warning', 'text-warning', 'status'],
    ['error', 'text-negative', 'alert'],
    ['info', 'text-muted', 'status'],
    ['an unknown level', 'text-muted', 'status'],
  ])('%s shows in %s', (level, colour, role) => {
    const page = mount(<Toasts />);
    toast('Scan Complete', level);
    const shown = page.root.querySelector(`[role="${role}"]`)!;
    expect(shown.textContent).toBe('Scan CompleteScan Complete body');
    expect(shown.innerHTML).toContain(colour);
  });

  it('each stays its own 5 s', async () => {
    vi.useFakeTimers();
    const page = mount(<Toasts />);
    toast('first');
    await advance(3000);
    toast('second');
    await advance(TOAST_MS - 3000 - 1);
    expect(titles(page.root)).toEqual(['first', 'second']);
    await advance(1);
    expect(titles(page.root)).toEqual(['second']);
    await advance(2999);
    expect(titles(page.root)).toEqual(['second']);
    await advance(1);
    expect(titles(page.root)).toEqual([]);
  });

  it('shows nothing, and keeps no timer, once the host is gone', async () => {
    vi.useFakeTimers();
    const page = mount(<Toasts />);
    toast('shown');
    page.unmount();
    expect(vi.getTimerCount()).toBe(0);
    toast('after');
    expect(page.text()).toBe('');
  });
});
