// What the interface says of the engine's link to the exchange: the badge in the dashboard header
// and the status line of the key card, both worked out from the exchange status route's record.
import type { ExchangeEnvironment, ExchangeStatus } from './api/types';
import { categoryLabel } from './categories';
import type { Tone } from './components/tones';
import { ago, dollars } from './format';

export interface Said {
  text: string;
  tone: Tone;
}

export interface Badge extends Said {
  // What the word means, for the pill's tooltip.
  title: string;
}

const NAMES: Record<ExchangeEnvironment, string> = {
  paper: 'Paper exchange',
  demo: 'Demo exchange',
  production: 'Live exchange',
  none: 'No exchange',
};

const BADGES: Record<'paper' | 'demo' | 'live' | 'ordersOff' | 'none', Badge> = {
  paper: { text: 'PAPER', tone: 'blue', title: "Orders go to the engine's own paper exchange: no money moves" },
  demo: { text: 'DEMO', tone: 'amber', title: "Orders go to Kalshi's demo exchange: no real money moves" },
  live: { text: 'LIVE', tone: 'red', title: 'Orders go to Kalshi with real money' },
  ordersOff: {
    text: 'LIVE · ORDERS OFF',
    tone: 'amber',
    title: "Kalshi's real-money exchange, but orders are refused until live_trading = true is set in config.toml",
  },
  none: { text: 'NO EXCHANGE', tone: 'grey', title: 'This engine serves its store only and places no orders (exchange = "none")' },
};

// Where orders go: paper in blue, the demo exchange in amber, real money in red. Production with
// live trading off places nothing, so it is amber and says so; an engine with no exchange is grey.
export function environmentBadge(status: ExchangeStatus): Badge {
  switch (status.environment) {
    case 'paper':
      return BADGES.paper;
    case 'demo':
      return BADGES.demo;
    case 'production':
      return status.live ? BADGES.live : BADGES.ordersOff;
    case 'none':
      return BADGES.none;
  }
  const word = String(status.environment).toUpperCase();
  return { text: word, tone: 'grey', title: `Exchange environment "${status.environment}"` };
}

const KEY_ID_MISSING = 'API key ID not set: enter it below and click Update API Key';
const ORDERS_REFUSED = 'orders are refused until live_trading = true is set in config.toml and the engine restarted';
const NO_EXCHANGE: Said = { text: 'No exchange: this engine serves its store only (exchange = "none")', tone: 'grey' };

// The one line on the link's health. What is wrong, and how to mend it, comes first: the key
// (which the paper exchange does not need, since the engine signs for it with its own key), then
// the last failure while unconnected, then production without live trading. With nothing wrong:
// the balance and how long ago the last sync was, against `now`. An engine with no exchange needs
// no key and syncs nothing, and says only that.
export function exchangeLine(status: ExchangeStatus, now = Date.now()): Said {
  if (status.environment === 'none') return NO_EXCHANGE;
  const name = NAMES[status.environment] ?? `${status.environment} exchange`;
  const say = (tone: Tone, ...parts: string[]): Said => ({ text: [name, ...parts].join(' · '), tone });

  if (status.environment !== 'paper') {
    const problems: string[] = [];
    if (!status.key_id_set) problems.push(KEY_ID_MISSING);
    if (status.key_file_state !== 'ok') problems.push(status.key_problem ?? `The private key ${status.key_file} cannot be used`);
    if (problems.length > 0) return say('red', ...problems);
  }
  if (!status.connected && status.last_error) return say('red', status.last_error);
  if (status.environment === 'production' && !status.trading_enabled) return say('amber', ORDERS_REFUSED);

  const parts: string[] = [];
  if (status.balance !== null) parts.push(`balance ${dollars(status.balance)}`);
  parts.push(status.last_sync ? `synced ${ago(status.last_sync, now)}` : 'not synced yet');
  if (status.exchange_trading === false) parts.push('the exchange is not trading now');
  const healthy = status.last_sync !== null && status.exchange_trading !== false;
  return say(healthy ? 'green' : 'amber', ...parts);
}

export interface Notice {
  kind: 'error' | 'warning' | 'info';
  text: string;
}


// What the engine says it does now, worst first: why orders are held back (red when nothing may
// be placed, amber when only closing is), a trade found under another order's id, each scan that
// failed, and the categories whose markets are synced with no scanner to propose anything.
export function engineNotices(status: ExchangeStatus): Notice[] {
  if (status.environment === 'none') return [];
  const out: Notice[] = [];
  if (status.orders_held_because) {
    out.push({ kind: status.trading_state === 'reducing' ? 'warning' : 'error', text: `Orders held back: ${status.orders_held_because}` });
  }
  if (status.ledger_mismatch) out.push({ kind: 'error', text: `Ledger mismatch: ${status.ledger_mismatch}` });
  for (const s of status.scanners ?? []) {
    if (s.last_error) out.push({ kind: 'warning', text: `${categoryLabel(s.category)} scan failed: ${s.last_error}` });
  }
  const idle = (status.scanners ?? []).filter((s) => !s.has_scanner).map((s) => categoryLabel(s.category));
  if (idle.length > 0) {
    out.push({ kind: 'info', text: `No scanner runs for ${idle.join(', ')} yet: their markets are synced, but no signals are proposed` });
  }
  return out;
}
