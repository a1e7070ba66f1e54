import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { ownerLaunch, SignIn } from '../src/screens/SignIn';
import { Wizard, wizardConfig } from '../src/screens/Wizard';

type Call = [string, RequestInit];

function envelope(data: unknown) {
  return vi.fn(async () => new Response(JSON.stringify({ ok: true, data, error: null })));
}

function mount(node: preact.ComponentChild) {
  const root = document.createElement('div');
  document.body.append(root);
  act(() => render(node, root));
  return root;
}

function button(root: HTMLElement, text: string): HTMLButtonElement {
  const found = [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === text);
  if (!found) throw new Error(`no button "${text}"`);
  return found;
}

function type(input: HTMLInputElement, value: string) {
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

// A fetch that answers the given body, or fails as an unreachable engine does when it is null.
function replying(body: string | null) {
  return vi.fn(async () => (body === null ? Promise.reject(new TypeError('Failed to fetch')) : new Response(body)));
}

// Every case starts from empty storage and page, with the real fetch and no desktop bridge.
beforeEach(() => {
  localStorage.clear();
  document.body.innerHTML = '';
});
afterEach(() => {
  vi.unstubAllGlobals();
  delete (window as unknown as { moonwakeBridge?: unknown }).moonwakeBridge;
});

// Submits the sign-in form as the browser does once its own checks pass.
function submit(root: HTMLElement) {
  act(() => {
    root.querySelector('form')!.dispatchEvent(new Event('submit', { cancelable: true }));
  });
}

const flush = () => act(async () => {
  await new Promise((r) => setTimeout(r, 0));
});

describe('sign-in screen', () => {

  it('registers without a key field when none was given', async () => {
    const fetch = envelope({ token: 't1', user: {} });
    vi.stubGlobal('fetch', fetch);
    const onToken = vi.fn();
    const root = mount(<SignIn onToken={onToken} />);
    act(() => button(root, 'Register').click());
    const [name, email, password] = [...root.querySelectorAll('input')] as HTMLInputElement[];
    act(() => {
      type(name, 'Me');
      type(email, 'me@example.com');
      type(password, '12345678');
    });
    submit(root);
    await flush();
    const [url, init] = fetch.mock.calls[0] as unknown as Call;
    expect(url).toBe('http://localhost:3847/api/v1/auth/register');
    expect(JSON.parse(String(init.body))).toEqual({ email: 'me@example.com', password: '12345678', display_name: 'Me' });
    expect((init.headers as Record<string, string>).Authorization).toBeUndefined();
    expect(localStorage.getItem('auth_token')).toBe('t1');
    expect(onToken).toHaveBeenCalledWith('t1');
  });

  it('shows the refusal of a sign-in', async () => {
    vi.stubGlobal('fetch', replying('{"ok":false,"data":null,"error":"Invalid email or password"}'));
    const root = mount(<SignIn onToken={() => {}} />);
    submit(root);
    await flush();
    expect(root.textContent).toContain('Invalid email or password');
  });

  it('shows the platform message when the engine cannot be reached', async () => {
    vi.stubGlobal('fetch', replying(null));
    const root = mount(<SignIn onToken={() => {}} />);
    submit(root);
    await flush();
    expect(root.textContent).toContain('Failed to fetch');
    expect(root.querySelector<HTMLButtonElement>('form button[type="submit"]')!.disabled).toBe(false);
  });

  it('launches as owner by itself in the shell, except right after a sign-out', async () => {
    const invoke = vi.fn(async () => 'owner-token');
    (window as unknown as { moonwakeBridge: unknown }).moonwakeBridge = { invoke };
    localStorage.setItem('explicit_logout', 'true');
    const first = vi.fn();
    mount(<SignIn onToken={first} />);
    await flush();
    expect(invoke).not.toHaveBeenCalled();
    expect(localStorage.getItem('explicit_logout')).toBeNull();

    const second = vi.fn();
    mount(<SignIn onToken={second} />);
    await flush();
    expect(invoke).toHaveBeenCalledWith('get_owner_token');
    expect(second).toHaveBeenCalledWith('owner-token');
    expect(localStorage.getItem('auth_token')).toBe('owner-token');
  });
});

describe('owner launch', () => {

  it.each([
    ['the shell refuses and the engine has no owner route', 'refuse', '{"ok":false,"data":null,"error":"Not found"}', 'jaxle'],
    ['no shell and no engine', 'absent', null, 'jaxle'],
    ['no shell, but the engine answers the owner route', 'absent', '{"ok":true,"data":{"token":"from-engine"},"error":null}', 'from-engine'],
  ])('falls back in order when %s', async (_, bridge, reply, expected) => {
    if (bridge === 'refuse') {
      const invoke = vi.fn(async () => Promise.reject(new Error('jwt_secret is not set in config.toml')));
      (window as unknown as { moonwakeBridge: unknown }).moonwakeBridge = { invoke };
    }
    const fetch = replying(reply);
    vi.stubGlobal('fetch', fetch);
    expect(await ownerLaunch()).toBe(expected);
    const [url, init] = fetch.mock.calls[0] as unknown as Call;
    expect(url).toBe('http://localhost:3847/api/v1/auth/owner');
    expect(JSON.parse(String(init.body))).toEqual({ machine_token: 'kwyth' });
  });
});

describe('engine-setup view', () => {

  it.each([
    ['{"ok":true,"data":null,"error":null}', 'API Key ID saved! Restart the engine to apply.'],
    ['{"ok":false,"data":null,"error":"Invalid API key ID"}', 'Invalid API key ID'],
    ['{"ok":false,"data":null,"error":""}', 'Failed to save'],
    [null, 'Could not reach engine — is it running?'],
  ])('saves the key without a token and shows the outcome (%s)', async (reply, shown) => {
    localStorage.setItem('auth_token', 'tok');
    const fetch = replying(reply);
    vi.stubGlobal('fetch', fetch);
    const root = mount(<SignIn onToken={() => {}} />);
    act(() => button(root, '⚙ Engine Setup (API Keys & Config)').click());
    expect(button(root, 'Save API Key').disabled).toBe(true);
    act(() => type(root.querySelector('input')!, 'key-123'));
    act(() => button(root, 'Save API Key').click());
    await flush();
    const [url, init] = fetch.mock.calls[0] as unknown as Call;
    expect(url).toBe('http://localhost:3847/api/v1/setup/kalshi-keys');
    expect(JSON.parse(String(init.body))).toEqual({ api_key_id: 'key-123' });
    expect((init.headers as Record<string, string>).Authorization).toBeUndefined();
    expect(root.textContent).toContain(shown);
  });
});

describe('setup wizard', () => {

  it('skips the key without a request and writes the limits as a configuration', async () => {
    const fetch = envelope(null);
    vi.stubGlobal('fetch', fetch);
    localStorage.setItem('auth_token', 'tok');
    const done = vi.fn();
    const root = mount(<Wizard onDone={done} />);
    act(() => button(root, 'Get Started').click());
    act(() => button(root, 'Skip for now').click());
    expect(fetch).not.toHaveBeenCalled();
    act(() => button(root, 'Continue').click());
    act(() => button(root, 'Continue').click());
    await flush();
    const [url, init] = fetch.mock.calls[0] as unknown as Call;
    expect(url).toBe('http://localhost:3847/api/v1/config');
    expect(init.method).toBe('PUT');
    expect((init.headers as Record<string, string>).Authorization).toBe('Bearer tok');
    const { config } = JSON.parse(String(init.body));
    expect(config.kelly_fraction).toBe(0.12);
    expect(config.min_edge).toBe(0.1);
    expect(config.max_daily_exposure).toBe(60);
    act(() => button(root, 'Go to Dashboard').click());
    expect(localStorage.getItem('setup_complete')).toBe('true');
    expect(done).toHaveBeenCalled();
  });

  it('builds the configuration from sliders and switches', () => {
    expect(wizardConfig([25, 10, 12, 15], { weather: false, political: true, mlb: true })).toEqual({
      min_edge: 0.1,
      max_position_size: 10,
      max_daily_exposure: 60,
      kelly_fraction: 0.12,
      require_approval: false,
      enable_yes_trading: true,
      daily_stop_loss: 25,
      min_balance_to_trade: 15,
      categories: { weather_enabled: false, political_enabled: true, nhl_enabled: true, nba_enabled: false, mlb_enabled: true },
    });
  });
});
