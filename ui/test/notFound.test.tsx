import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { App } from '../src/app';
import { navigate } from '../src/router';
import { screenFor } from '../src/screens';
import { Dashboard } from '../src/screens/Dashboard';
import { NotFound } from '../src/screens/NotFound';
import { Settings } from '../src/screens/Settings';
import { Trades } from '../src/screens/Trades';
import { click, mockApi, mount } from './support';

// A socket that never opens: the layout's live connection stays quiet.
class QuietSocket {
  readyState = 0;
  send() {}
  close() {}
}

// The signed-in layout on a path, with the Dashboard's requests left unanswered.
function openAt(path: string) {
  window.history.replaceState(null, '', path);
  localStorage.setItem('auth_token', 'token');
  localStorage.setItem('setup_complete', 'true');
  localStorage.setItem('tour_complete', 'true');
  const never = () => new Promise(() => {});
  mockApi({ getDashboard: never, getWeatherAnalysis: never, getScannerStatus: never, getExchangeStatus: never });
  return mount(<App />);
}

const main = (root: HTMLElement) => root.querySelector('main')!;
const backLink = (root: HTMLElement) => [...root.querySelectorAll('a')].find((a) => a.textContent === 'Back to Dashboard')!;

beforeEach(() => vi.stubGlobal('WebSocket', QuietSocket));
afterEach(() => {
  vi.unstubAllGlobals();
  window.history.replaceState(null, '', '/');
});

describe('paths without a screen', () => {
  it.each([
    { path: '/', screen: Dashboard },
    { path: '/trades', screen: Trades },
    { path: '/Settings/', screen: Settings },
    { path: '/nope', screen: NotFound },
    { path: '/trades/42', screen: NotFound },
    { path: '/trades//', screen: NotFound },
    { path: '/dashboard', screen: NotFound },
  ])('$path shows $screen.name', ({ path, screen }) => {
    expect(screenFor(path)).toBe(screen);
  });
});

describe('the not-found screen', () => {
  it('names the unknown path inside the layout and leads back to the Dashboard', () => {
    const page = openAt('/no-such-page');
    expect(main(page.root).textContent).toContain('Page not found');
    expect(page.root.querySelector('[data-testid="unknown-path"]')!.textContent).toBe('/no-such-page');
    expect(page.root.querySelector('aside')!.textContent).toContain('Dashboard');

    click(backLink(page.root));
    expect(window.location.pathname).toBe('/');
    expect(main(page.root).textContent).toContain('Loading dashboard...');
    expect(main(page.root).textContent).not.toContain('Page not found');
  });

  it.each([
    ['markup in the path', '/<img src=x onerror=alert(1)>', '/<img src=x onerror=alert(1)>'],
    ['an escape that does not decode', '/%E0%A4%A', '/%E0%A4%A'],
    ['an encoded space', '/old%20page', '/old page'],
  ])('shows %s as plain text', (_, path, shown) => {
    const page = openAt(path);
    const named = page.root.querySelector('[data-testid="unknown-path"]')!;
    expect(named.textContent).toBe(shown);
    expect(named.children).toHaveLength(0);
    expect(main(page.root).querySelector('img')).toBeNull();
  });

  it('takes over when the router moves to an unknown path', () => {
    const page = openAt('/');
    expect(main(page.root).textContent).toContain('Loading dashboard...');
    act(() => navigate('/gone'));
    expect(main(page.root).textContent).toContain('Page not found');
    expect(page.root.querySelector('[data-testid="unknown-path"]')!.textContent).toBe('/gone');
  });
});
