// The rule deciding which stored limits make no sense for trading. The service stores whatever a
// user sends; the engine keeps its own copy of this rule, of the same name, and places no orders
// while any stored limit breaks it. Change the two together.
import type { TradingConfig, TradingLimits } from './api/types';

export interface UnusableLimit {
  key: keyof TradingConfig | keyof TradingLimits;
  text: string;
}

type Rule = [key: UnusableLimit['key'], label: string, check: 'negative' | 'fraction'];

// In the order the screen shows them.
const RULES: Rule[] = [
  ['min_edge', 'Minimum edge', 'negative'],
  ['max_position_size', 'Max position size', 'negative'],
  ['max_daily_exposure', 'Max daily exposure', 'negative'],
  ['kelly_fraction', 'Kelly fraction', 'fraction'],
  ['daily_stop_loss', 'Daily stop loss', 'negative'],
  ['min_balance_to_trade', 'Min balance to trade', 'negative'],
  ['max_event_exposure', 'Max exposure per event', 'negative'],
];

// Each limit the engine will not trade on, with the line that says so; limits not given (the
// event limit before it is loaded) are not judged.
export function unusableLimits(config: TradingConfig, limits?: TradingLimits | null): UnusableLimit[] {
  const values: Partial<Record<UnusableLimit['key'], unknown>> = { ...config, ...(limits ?? {}) };
  const out: UnusableLimit[] = [];
  for (const [key, label, check] of RULES) {
    const value = values[key];
    if (typeof value !== 'number') continue;
    const named = `${label} ${String(value)}`;
    if (check === 'fraction' && value > 1) {
      out.push({ key, text: `${named} is above 1: the engine places no orders until it is between 0 and 1.` });
    } else if (check === 'fraction' && value < 0) {
      out.push({ key, text: `${named} is below 0: the engine places no orders until it is between 0 and 1.` });
    } else if (check === 'negative' && value < 0) {
      out.push({ key, text: `${named} is negative: the engine places no orders until it is 0 or more.` });
    }
  }
  return out;
}
