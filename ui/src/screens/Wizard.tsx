// The first-run setup wizard: exchange key, scanned categories and risk limits, forward only.
import { useState } from 'preact/hooks';

import { sendPlain } from '../api/plain';
import { CATEGORIES, type SwitchKey } from '../categories';
import { largePrimaryButton, largeSecondaryButton } from '../components/buttons';
import { KeysLink } from '../components/KeysLink';
import { Switch } from '../components/Switch';
import { PRIVATE_KEY_PATH } from '../settings';

interface Slider {
  label: string;
  min: number;
  max: number;
  step: number;
  prefix: string;
  suffix: string;
}
const sliders: Slider[] = [
  { label: 'Daily Stop Loss', min: 5, max: 100, step: 5, prefix: '$', suffix: '' },
  { label: 'Max Position Size', min: 1, max: 100, step: 1, prefix: '', suffix: ' contracts' },
  { label: 'Kelly Fraction', min: 1, max: 50, step: 1, prefix: '', suffix: '%' },
  { label: 'Min Balance to Trade', min: 5, max: 100, step: 5, prefix: '$', suffix: '' },
];

const scanners: [string, string, string, string][] = CATEGORIES.flatMap((c) =>
  'wizard' in c ? [[c.key, c.emoji, c.label, c.wizard] as [string, string, string, string]] : [],
);

// The configuration the wizard writes: its sliders and switches over fixed defaults; a category
// it does not offer gets its switch's default.
export function wizardConfig(limits: number[], enabled: Record<string, boolean>) {
  const [stopLoss, positionSize, kelly, minBalance] = limits;
  return {
    min_edge: 0.1,
    max_position_size: positionSize,
    max_daily_exposure: 60,
    kelly_fraction: kelly / 100,
    require_approval: false,
    enable_yes_trading: true,
    daily_stop_loss: stopLoss,
    min_balance_to_trade: minBalance,
    categories: Object.fromEntries(
      CATEGORIES.map((c) => [c.switchKey, 'wizard' in c ? enabled[c.key] : c.switchDefault]),
    ) as Record<SwitchKey, boolean>,
  };
}

export function Wizard(props: { onDone: () => void }) {
  const [step, setStep] = useState(0);
  const [key, setKey] = useState('');
  const [enabled, setEnabled] = useState<Record<string, boolean>>(() => Object.fromEntries(scanners.map(([name]) => [name, true])));
  const [limits, setLimits] = useState([25, 25, 12, 15]);
  const next = () => setStep(step + 1);

  const saveKey = async () => {
    if (key) {
      try {
        await sendPlain('POST', '/setup/kalshi-keys', { api_key_id: key });
      } catch {
        // the wizard goes on
      }
    }
    next();
  };
  const saveLimits = async () => {
    try {
      await sendPlain('PUT', '/config', { config: wizardConfig(limits, enabled) }, localStorage.getItem('auth_token'));
    } catch {
      // the wizard goes on
    }
    next();
  };

  const dots = (
    <div class="mb-8 flex justify-center gap-2">
      {[0, 1, 2, 3, 4].map((i) => (
        <span class={`h-2 w-2 rounded-full ${i === step ? 'bg-accent' : i < step ? 'bg-accent/40' : 'bg-faint'}`} />
      ))}
    </div>
  );
  const pages = [
    <div class="text-center">
      <div class="text-6xl">✨</div>
      <h1 class="bg-gradient-to-r from-accent to-accent-bright bg-clip-text text-4xl font-bold text-transparent">Moonwake</h1>
      <p class="text-muted">Your edge, enchanted</p>
      <p class="my-6">Welcome to Moonwake — your prediction market trading engine.</p>
      <button class={largePrimaryButton} onClick={next}>Get Started</button>
    </div>,
    <div class="flex flex-col gap-3">
      <h2 class="text-xl font-semibold">Kalshi API Key</h2>
      <p class="text-muted">Connect your Kalshi account so the engine can scan markets and place trades.</p>
      <label class="text-sm">
        API Key ID
        <input class="w-full rounded-lg border border-line bg-page px-3 py-2" value={key}
          placeholder="xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" onInput={(e) => setKey((e.target as HTMLInputElement).value)} />
      </label>
      <p class="text-xs text-muted">
        Place your private key PEM file at <span class="font-mono">{PRIVATE_KEY_PATH}</span>
      </p>
      <p class="text-xs text-muted">
        Get your API key at <KeysLink />
      </p>
      <div class="flex gap-2">
        <button class={`${largeSecondaryButton} flex-1`} onClick={next}>Skip for now</button>
        <button class={`${largePrimaryButton} flex-1`} onClick={saveKey}>Continue</button>
      </div>
    </div>,
    <div class="flex flex-col gap-3">
      <h2 class="text-xl font-semibold">Enable Scanners</h2>
      <p class="text-muted">Choose which markets Moonwake should scan for trading edges.</p>
      {scanners.map(([name, icon, label, note]) => (
        <label class="flex items-center gap-3 rounded-lg border border-line p-3">
          <span class="text-2xl">{icon}</span>
          <span class="flex-1">
            <span class="block font-semibold">{label}</span>
            <span class="text-xs text-muted">{note}</span>
          </span>
          <Switch name={name} checked={enabled[name]} onChange={() => setEnabled({ ...enabled, [name]: !enabled[name] })} />
        </label>
      ))}
      <button class={largePrimaryButton} onClick={next}>Continue</button>
    </div>,
    <div class="flex flex-col gap-4">
      <h2 class="text-xl font-semibold">Risk Limits</h2>
      <p class="text-muted">Set sensible guard rails. You can adjust these later in Settings.</p>
      {sliders.map((s, i) => (
        <label class="text-sm">
          <span class="flex justify-between">
            <span>{s.label}</span>
            <span class="font-mono text-accent-bright">{`${s.prefix}${limits[i]}${s.suffix}`}</span>
          </span>
          <input type="range" class="w-full" min={s.min} max={s.max} step={s.step} value={limits[i]} name={s.label}
            onInput={(e) => {
              const copy = [...limits];
              copy[i] = Number((e.target as HTMLInputElement).value);
              setLimits(copy);
            }} />
        </label>
      ))}
      <button class={largePrimaryButton} onClick={saveLimits}>Continue</button>
    </div>,
    <div class="text-center">
      <div class="animate-bounce text-6xl">✨</div>
      <h1 class="text-3xl font-bold">Moonwake is sparkling</h1>
      <p class="my-6 text-muted">Your engine is scanning for edges. Signals will appear on the Dashboard.</p>
      <button class={largePrimaryButton} onClick={() => { localStorage.setItem('setup_complete', 'true'); props.onDone(); }}>
        Go to Dashboard
      </button>
    </div>,
  ];
  return (
    <div class="mx-auto flex min-h-screen w-full max-w-lg flex-col justify-center p-6">
      {dots}
      {pages[step]}
    </div>
  );
}
