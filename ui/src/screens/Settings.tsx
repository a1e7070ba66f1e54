// Settings: the engine's trading configuration and its event limit, edited here and saved whole, and the exchange key.
import { Fragment } from 'preact';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';

import { api } from '../api/client';
import { sendPlain } from '../api/plain';
import type { ExchangeStatus, TradingConfig, TradingLimits } from '../api/types';
import { CATEGORIES, findCategory } from '../categories';
import { Banner } from '../components/Banner';
import { primaryButton } from '../components/buttons';
import { FieldRow } from '../components/FieldRow';
import { KeysLink } from '../components/KeysLink';
import { NumberField } from '../components/NumberField';
import { LoadingPanel, Panel, ScreenHeader } from '../components/Panel';
import { SwitchRow } from '../components/Switch';
import { TEXT } from '../components/tones';
import { exchangeLine, type Said } from '../exchange';
import { errorText, ofTypes, useAlive, useLater, useRefresh } from '../refresh';
import { PRIVATE_KEY_PATH } from '../settings';
import { unusableLimits } from '../unusableLimits';
import { NotificationsCard } from './NotificationsCard';

type NumberKey = 'min_edge' | 'max_position_size' | 'max_daily_exposure' | 'kelly_fraction' | 'daily_stop_loss' | 'min_balance_to_trade';
type Categories = TradingConfig['categories'];

interface NumberRow {
  key: NumberKey;
  label: string;
  step: number;
  hint: string;
  prefix?: string;
  suffix?: string;
  whole?: boolean;
}

const RISK: NumberRow[] = [
  { key: 'min_edge', label: 'Minimum Edge', step: 0.01, suffix: '%', hint: 'Minimum edge required to generate a signal (e.g., 0.10 = 10%)' },
  { key: 'max_position_size', label: 'Max Position Size', step: 1, suffix: 'contracts', hint: 'Maximum contracts per single position', whole: true },
  { key: 'max_daily_exposure', label: 'Max Daily Exposure', step: 5, prefix: '$', hint: 'Maximum total position value per day' },
  { key: 'kelly_fraction', label: 'Kelly Fraction', step: 0.01, hint: 'Fraction of Kelly criterion for position sizing' },
  { key: 'daily_stop_loss', label: 'Daily Stop Loss', step: 5, prefix: '$', hint: 'Pause trading after this much daily loss' },
  { key: 'min_balance_to_trade', label: 'Min Balance to Trade', step: 5, prefix: '$', hint: "Don't trade if balance falls below this" },
];

const PREFERENCES: [key: 'require_approval' | 'enable_yes_trading', label: string, hint: string][] = [
  ['require_approval', 'Require Approval', 'Signals require manual approval before execution'],
  ['enable_yes_trading', 'Enable Yes-Side Trading', 'Allow buying YES contracts (disable to only short via NO)'],
];

// A category Settings does not switch (MLB: the dashboard's) has its flag travel back untouched.
const SCANNERS: [key: keyof Categories, label: string, hint: string][] = CATEGORIES.flatMap((c) =>
  'settings' in c ? [[c.switchKey, `${c.label} Markets`, c.settings] as [keyof Categories, string, string]] : [],
);

const WEATHER_SWITCH = findCategory('weather')?.switchKey;

// Why the engine's auto-bet holds weather signals for approval, when it does; nothing when it
// does not or when the calibration cannot be read (the switch works the same either way).
function useWeatherHold(): string | null {
  const alive = useAlive();
  const [reason, setReason] = useState<string | null>(null);
  useEffect(() => {
    api.getWeatherCalibration().then(
      (calibration) => {
        if (alive() && calibration?.auto_bet?.allowed === false) setReason(calibration.auto_bet.reason);
      },
      () => undefined,
    );
  }, [alive]);
  return reason;
}

// A message shown for 3000 ms; showing one again restarts the time, so an earlier timer never
// cuts a later message short.
function useNote(): [string | null, (text: string | null) => void] {
  const later = useLater();
  const [note, setNote] = useState<string | null>(null);
  const shown = useRef(0);
  const show = useCallback(
    (text: string | null) => {
      const mine = ++shown.current;
      setNote(text);
      if (text)
        later(3000, () => {
          if (shown.current === mine) setNote(null);
        });
    },
    [later],
  );
  return [note, show];
}

// The event limit lives on a route of its own: when it cannot be read, the configuration is still
// shown and saved, and the limit is neither shown nor sent.
async function loadSettings() {
  const [config, limits] = await Promise.all([
    api.getConfig(),
    api.getLimits().then(
      (value): { limits: TradingLimits; limitsError: null } => ({ limits: value, limitsError: null }),
      (e: unknown) => ({ limits: null, limitsError: errorText(e, 'Failed to load limits') }),
    ),
  ]);
  return { config, ...limits };
}

export function Settings() {
  const alive = useAlive();
  const { data, error, loading, setError } = useRefresh(loadSettings, { fallback: 'Failed to load settings' });
  const [edited, setEdited] = useState<TradingConfig | null>(null);
  const [editedLimits, setEditedLimits] = useState<TradingLimits | null>(null);
  // What the engine trades on: as loaded, then as last saved.
  const [stored, setStored] = useState<{ config?: TradingConfig; limits?: TradingLimits }>({});
  const [saving, setSaving] = useState(false);
  const [success, showSuccess] = useNote();
  const weatherHold = useWeatherHold();
  const config = edited ?? data?.config;
  const limits = editedLimits ?? data?.limits ?? null;
  const storedConfig = stored.config ?? data?.config;
  const warnings = storedConfig ? unusableLimits(storedConfig, stored.limits ?? data?.limits) : [];

  const save = async () => {
    if (!config) return;
    setSaving(true);
    setError(null);
    showSuccess(null);
    const [configSaved, limitsSaved] = await Promise.allSettled([
      api.updateConfig(config),
      limits ? api.updateLimits(limits) : Promise.resolve(null),
    ]);
    if (!alive()) return;
    setStored((previous) => ({
      config: configSaved.status === 'fulfilled' ? config : previous.config,
      limits: limitsSaved.status === 'fulfilled' && limits ? limits : previous.limits,
    }));
    const failed = [configSaved, limitsSaved].find((r): r is PromiseRejectedResult => r.status === 'rejected');
    if (failed) setError(errorText(failed.reason, 'Failed to save'));
    else showSuccess('Configuration saved successfully');
    setSaving(false);
  };

  if (loading) {
    return (
      <div class="max-w-3xl">
        <ScreenHeader title="Settings" subtitle={null} />
        <LoadingPanel text="Loading settings..." />
      </div>
    );
  }

  return (
    <div class="flex max-w-3xl flex-col gap-4">
      <ScreenHeader title="Settings" subtitle="Configure your trading engine parameters" />
      {error && <Banner kind="error" text={error} />}
      {success && <Banner kind="success" text={success} />}
      {config && (
        <>
          <Panel title="Risk Management">
            {RISK.map((row) => (
              <NumberField
                key={row.key}
                label={row.label}
                hint={row.hint}
                step={row.step}
                prefix={row.prefix}
                suffix={row.suffix}
                value={config[row.key]}
                onChange={(value) => setEdited({ ...config, [row.key]: row.whole ? Math.round(value) : value })}
              />
            ))}
            {limits ? (
              <NumberField
                label="Max exposure per event ($)"
                hint="Most the engine may have at stake in one event, all its markets together"
                step={5}
                value={limits.max_event_exposure}
                onChange={(value) => setEditedLimits({ ...limits, max_event_exposure: value })}
              />
            ) : (
              data?.limitsError && <p class={`text-sm ${TEXT.red}`}>Max exposure per event could not be loaded: {data.limitsError}</p>
            )}
            {warnings.length > 0 && (
              <div data-testid="limit-warnings" class={`mt-3 flex flex-col gap-1 text-sm ${TEXT.amber}`}>
                {warnings.map((w) => (
                  <p key={w.key}>{w.text}</p>
                ))}
              </div>
            )}
          </Panel>
          <Panel title="Trading Preferences">
            {PREFERENCES.map(([key, label, hint]) => (
              <SwitchRow key={key} label={label} hint={hint} checked={config[key]} onChange={() => setEdited({ ...config, [key]: !config[key] })} />
            ))}
          </Panel>
          <Panel title="Active Scanners">
            {SCANNERS.map(([key, label, hint]) => (
              <Fragment key={key}>
                <SwitchRow
                  label={label}
                  hint={hint}
                  checked={config.categories[key]}
                  onChange={() => setEdited({ ...config, categories: { ...config.categories, [key]: !config.categories[key] } })}
                />
                {key === WEATHER_SWITCH && weatherHold && (
                  <p data-testid="weather-auto-bet-hold" class={`-mt-1 mb-2 text-xs ${TEXT.amber}`}>
                    Auto-bet sends weather signals for approval. {weatherHold}
                  </p>
                )}
              </Fragment>
            ))}
          </Panel>
          <div class="flex justify-end">
            <button class={primaryButton} disabled={saving} onClick={() => void save()}>
              {saving ? 'Saving...' : 'Save Configuration'}
            </button>
          </div>
        </>
      )}
      <KeyCard />
      <NotificationsCard />
    </div>
  );
}

interface KeysReply {
  api_key_id: string | null;
}

// A sync that goes through sends a balance; a failed one sends nothing, so the line is also read
// again at the engine's own pace of account checks.
const EXCHANGE_EVENTS = ofTypes('BalanceUpdated', 'EngineStatusChanged');
const EXCHANGE_EVERY_MS = 10_000;

// The link to the exchange in one line: what is wrong and how to mend it, or the balance and the
// age of the last sync, counted up every second.
function ExchangeLine(props: { status: ExchangeStatus | undefined; error: string | null }) {
  const [, setTick] = useState(0);
  const counting = props.error === null && !!props.status?.last_sync;
  useEffect(() => {
    if (!counting) return;
    const timer = setInterval(() => setTick((n) => n + 1), 1000);
    return () => clearInterval(timer);
  }, [counting]);

  let line: Said = { text: 'Checking the exchange...', tone: 'grey' };
  if (props.error !== null) line = { text: `Exchange status unavailable: ${props.error}`, tone: 'red' };
  else if (props.status) line = exchangeLine(props.status);
  return (
    <p role="status" data-testid="exchange-line" class={`mt-3 text-sm ${TEXT[line.tone]}`}>
      {line.text}
    </p>
  );
}

// The exchange key identifier goes through the public key-setup route, never with the token.
function KeyCard() {
  const alive = useAlive();
  const [keyId, setKeyId] = useState('');
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saved, showSaved] = useNote();
  const exchange = useRefresh(async () => ({ status: await api.getExchangeStatus() }), {
    fallback: 'no reply from the engine',
    every: EXCHANGE_EVERY_MS,
    events: EXCHANGE_EVENTS,
  });

  useEffect(() => {
    sendPlain<KeysReply>('GET', '/setup/kalshi-keys', undefined).then(
      (reply) => {
        const stored = reply.ok === true ? reply.data?.api_key_id : null;
        // What the user has typed meanwhile wins over the stored identifier.
        if (alive() && stored) setKeyId((typed) => typed || stored);
      },
      () => undefined,
    );
  }, [alive]);

  const update = async () => {
    setSaving(true);
    setError(null);
    showSaved(null);
    let failure: string | null = null;
    try {
      const reply = await sendPlain('POST', '/setup/kalshi-keys', { api_key_id: keyId });
      if (reply.ok !== true) failure = reply.error || 'Failed to save';
    } catch {
      failure = 'Could not reach engine';
    }
    if (!alive()) return;
    if (failure) setError(failure);
    else {
      showSaved('API Key ID saved! Restart the engine to apply changes.');
      void exchange.reload();
    }
    setSaving(false);
  };

  return (
    <Panel title="Kalshi API Keys">
      <p class="text-sm text-muted">
        Connect your Kalshi account so the engine can fetch markets and execute trades. Get your API key at <KeysLink />
      </p>
      <ExchangeLine status={exchange.data?.status} error={exchange.error} />
      <FieldRow label="API Key ID" hint="UUID from your Kalshi API settings" asLabel>
        <input
          name="API Key ID"
          value={keyId}
          placeholder="xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"
          class="w-72 rounded-lg border border-line bg-page px-2 py-1 font-mono text-sm text-ink"
          onInput={(e) => setKeyId((e.target as HTMLInputElement).value)}
        />
      </FieldRow>
      <FieldRow
        label="Private Key"
        hint={
          <>
            RSA private key file at <span class="font-mono">{PRIVATE_KEY_PATH}</span>
          </>
        }
      >
        <span class="text-xs text-muted">File-based (see config.toml)</span>
      </FieldRow>
      {error && (
        <div class="mb-3">
          <Banner kind="error" text={error} />
        </div>
      )}
      {saved && <p class={`mb-3 text-sm ${TEXT.green}`}>{saved}</p>}
      <button class={primaryButton} disabled={saving || !keyId} onClick={() => void update()}>
        {saving ? 'Saving...' : 'Update API Key'}
      </button>
    </Panel>
  );
}
