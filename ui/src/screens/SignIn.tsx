// The sign-in screen: owner launch, e-mail sign-in and registration, and the engine-setup view.
import { useEffect, useRef, useState } from 'preact/hooks';

import { sendPlain } from '../api/plain';
import { Banner } from '../components/Banner';
import { largePrimaryButton, largeSecondaryButton } from '../components/buttons';
import { KeysLink } from '../components/KeysLink';
import { cardLook } from '../components/Panel';
import {
  desktopBridge,
  OWNER_FALLBACK_TOKEN,
  OWNER_MACHINE_TOKEN,
  PRIVATE_KEY_PATH,
} from '../settings';

const card = `${cardLook} p-6`;
const input = 'w-full rounded-lg border border-line bg-page px-3 py-2 text-sm';

function Title(props: { subtitle: string }) {
  return (
    <div class="mb-6 text-center">
      <h1 class="text-3xl font-bold">
        <span class="text-warning">✨</span> Moonwake
      </h1>
      <p class="text-muted">{props.subtitle}</p>
    </div>
  );
}

// Asks the desktop shell for an owner token, then the engine; falls back to the configured token.
export async function ownerLaunch(): Promise<string> {
  let token: string | undefined;
  const bridge = desktopBridge();
  if (bridge) {
    try {
      const answer = await bridge.invoke('get_owner_token');
      if (typeof answer === 'string' && answer) token = answer;
    } catch {
      // refused: try the engine next
    }
  }
  if (!token) {
    try {
      const reply = await sendPlain<{ token?: string }>('POST', '/auth/owner', { machine_token: OWNER_MACHINE_TOKEN });
      if (reply.ok === true && reply.data?.token) token = reply.data.token;
    } catch {
      // no such route or no engine: fall back
    }
  }
  return token ?? OWNER_FALLBACK_TOKEN;
}

function EngineSetup(props: { onBack: () => void }) {
  const [key, setKey] = useState('');
  const [error, setError] = useState('');
  const [saved, setSaved] = useState(false);
  const save = async () => {
    setError('');
    try {
      const reply = await sendPlain('POST', '/setup/kalshi-keys', { api_key_id: key });
      if (reply.ok === true) {
        setSaved(true);
        setTimeout(() => setSaved(false), 3000);
      } else {
        setError(reply.error || 'Failed to save');
      }
    } catch {
      setError('Could not reach engine — is it running?');
    }
  };
  return (
    <div class="mx-auto w-full max-w-md">
      <Title subtitle="Engine Setup" />
      <div class={`${card} mb-4 flex flex-col gap-3`}>
        <h2 class="font-semibold">Kalshi API Keys</h2>
        <p class="text-sm text-muted">
          Link your Kalshi API credentials so the engine can trade on your behalf. Get your API key at{' '}
          <KeysLink />
        </p>
        <label class="text-sm">
          API Key ID
          <input class={input} value={key} placeholder="xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"
            onInput={(e) => setKey((e.target as HTMLInputElement).value)} />
        </label>
        <p class="text-xs text-muted">
          Private key should be placed at <span class="font-mono">{PRIVATE_KEY_PATH}</span> in the app directory.
        </p>
        {error && <Banner kind="error" text={error} />}
        {saved && <Banner kind="success" text="API Key ID saved! Restart the engine to apply." />}
        <div class="flex gap-2">
          <button class={`${largeSecondaryButton} flex-1`} onClick={() => { setError(''); props.onBack(); }}>
            Back to Login
          </button>
          <button class={`${largePrimaryButton} flex-1`} disabled={!key} onClick={save}>
            Save API Key
          </button>
        </div>
      </div>
      <div class={card}>
        <h2 class="mb-2 font-semibold">Engine Connection</h2>
        <p class="text-sm text-muted">
          The engine runs at <span class="font-mono">localhost:3847</span>. If you need to change the port or other
          engine settings, edit <span class="font-mono">config.toml</span> directly.
        </p>
      </div>
    </div>
  );
}

export function SignIn(props: { onToken: (token: string) => void }) {
  const [mode, setMode] = useState<'login' | 'register'>('login');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [displayName, setDisplayName] = useState('');
  const [keyOpen, setKeyOpen] = useState(false);
  const [keyId, setKeyId] = useState('');
  const [setup, setSetup] = useState(false);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const autoLaunched = useRef(false);

  const take = (token: string) => {
    localStorage.setItem('auth_token', token);
    props.onToken(token);
  };

  const launch = async () => {
    setBusy(true);
    setError('');
    const token = await ownerLaunch();
    setBusy(false);
    take(token);
  };

  // Inside the desktop shell the owner enters by himself, unless he has just signed out.
  useEffect(() => {
    if (autoLaunched.current) return;
    autoLaunched.current = true;
    if (localStorage.getItem('explicit_logout') === 'true') {
      localStorage.removeItem('explicit_logout');
      return;
    }
    if (desktopBridge()) void launch();
  }, []);

  const submit = async (e: Event) => {
    e.preventDefault();
    setError('');
    setBusy(true);
    try {
      const body: Record<string, string> =
        mode === 'login' ? { email, password } : { email, password, display_name: displayName };
      if (mode === 'register' && keyId) body.kalshi_api_key_id = keyId;
      const reply = await sendPlain<{ token: string }>('POST', mode === 'login' ? '/auth/login' : '/auth/register', body);
      if (reply.ok !== true || !reply.data) {
        setError(reply.error || 'Authentication failed');
      } else {
        take(reply.data.token);
      }
    } catch (err) {
      setError((err as Error)?.message || 'Something went wrong');
    } finally {
      setBusy(false);
    }
  };

  if (setup) return <EngineSetup onBack={() => setSetup(false)} />;
  const tab = (m: 'login' | 'register', label: string) => (
    <button type="button" onClick={() => setMode(m)}
      class={`flex-1 rounded-lg py-2 text-sm ${mode === m ? 'bg-accent/10 text-accent-bright' : 'text-muted'}`}>
      {label}
    </button>
  );
  return (
    <div class="mx-auto flex w-full max-w-sm flex-col gap-4">
      <Title subtitle="Your edge, enchanted" />
      <button class={largePrimaryButton} disabled={busy} onClick={launch}>
        {busy ? 'Connecting...' : 'Launch as Owner (Local Machine)'}
      </button>
      <div class="text-center text-xs text-faint">or sign in with email</div>
      <div class="flex gap-2">
        {tab('login', 'Sign In')}
        {tab('register', 'Register')}
      </div>
      {error && <Banner kind="error" text={error} />}
      <form class="flex flex-col gap-3" onSubmit={submit}>
        {mode === 'register' && (
          <label class="text-sm">
            Display Name
            <input class={input} required placeholder="Your name" value={displayName}
              onInput={(e) => setDisplayName((e.target as HTMLInputElement).value)} />
          </label>
        )}
        <label class="text-sm">
          Email
          <input class={input} type="email" required placeholder="you@example.com" value={email}
            onInput={(e) => setEmail((e.target as HTMLInputElement).value)} />
        </label>
        <label class="text-sm">
          Password
          <input class={input} type="password" required minLength={8} placeholder="••••••••" value={password}
            onInput={(e) => setPassword((e.target as HTMLInputElement).value)} />
        </label>
        {mode === 'register' && (
          <div class="text-sm">
            <button type="button" class="text-muted" onClick={() => setKeyOpen(!keyOpen)}>
              {keyOpen ? '▼' : '▶'} Link Kalshi API Key (optional)
            </button>
            {keyOpen && (
              <div class="mt-2">
                <input class={input} placeholder="Kalshi API Key ID (UUID)" value={keyId}
                  onInput={(e) => setKeyId((e.target as HTMLInputElement).value)} />
                <p class="mt-1 text-xs text-muted">
                  You can add this later in Settings. Get yours at{' '}
                  <KeysLink />
                </p>
              </div>
            )}
          </div>
        )}
        <button class={largePrimaryButton} type="submit" disabled={busy}>
          {busy ? '...' : mode === 'login' ? 'Sign In' : 'Create Account'}
        </button>
      </form>
      <button class="text-sm text-muted" onClick={() => setSetup(true)}>
        ⚙ Engine Setup (API Keys & Config)
      </button>
      <p class="text-center text-xs text-faint">Your edge, enchanted ✨</p>
    </div>
  );
}
