import { describe, expect, it } from 'vitest';

import type { TradingConfig } from '../src/api/types';
import { unusableLimits } from '../src/unusableLimits';

const sound: TradingConfig = {
  min_edge: 0.1,
  max_position_size: 25,
  max_daily_exposure: 60,
  kelly_fraction: 0.12,
  require_approval: false,
  enable_yes_trading: true,
  daily_stop_loss: 25,
  min_balance_to_trade: 15,
  categories: { weather_enabled: true, political_enabled: true, nhl_enabled: true, nba_enabled: false, mlb_enabled: true },
};

const ZERO_OR_MORE = 'is negative: the engine places no orders until it is 0 or more.';
const FRACTION = 'the engine places no orders until it is between 0 and 1.';

describe('unusableLimits', () => {
  it.each<[string, Partial<TradingConfig>, number | null, string[]]>([
    ['sound limits', {}, 50, []],
    ['the edges of what makes sense', { min_edge: 0, max_position_size: 0, max_daily_exposure: 0, kelly_fraction: 0, daily_stop_loss: 0, min_balance_to_trade: 0 }, 0, []],
    ['a whole Kelly stake', { kelly_fraction: 1 }, 50, []],
    ['a Kelly fraction above 1', { kelly_fraction: 1.5 }, 50, [`Kelly fraction 1.5 is above 1: ${FRACTION}`]],
    ['a Kelly fraction below 0', { kelly_fraction: -0.01 }, 50, [`Kelly fraction -0.01 is below 0: ${FRACTION}`]],
    ['a negative edge', { min_edge: -0.05 }, 50, [`Minimum edge -0.05 ${ZERO_OR_MORE}`]],
    ['a negative position size', { max_position_size: -3 }, 50, [`Max position size -3 ${ZERO_OR_MORE}`]],
    ['a negative daily exposure', { max_daily_exposure: -60 }, 50, [`Max daily exposure -60 ${ZERO_OR_MORE}`]],
    ['a negative stop loss', { daily_stop_loss: -25 }, 50, [`Daily stop loss -25 ${ZERO_OR_MORE}`]],
    ['a negative minimum balance', { min_balance_to_trade: -1 }, 50, [`Min balance to trade -1 ${ZERO_OR_MORE}`]],
    ['a negative event limit', {}, -10, [`Max exposure per event -10 ${ZERO_OR_MORE}`]],
    ['an event limit not loaded', { kelly_fraction: 2 }, null, [`Kelly fraction 2 is above 1: ${FRACTION}`]],
    [
      'several, in the order of the screen',
      { kelly_fraction: 3, min_edge: -1, min_balance_to_trade: -2 },
      -0.5,
      [
        `Minimum edge -1 ${ZERO_OR_MORE}`,
        `Kelly fraction 3 is above 1: ${FRACTION}`,
        `Min balance to trade -2 ${ZERO_OR_MORE}`,
        `Max exposure per event -0.5 ${ZERO_OR_MORE}`,
      ],
    ],
  ])('%s', (_, over, event, lines) => {
    const limits = event === null ? null : { max_event_exposure: event };
    expect(unusableLimits({ ...sound, ...over }, limits).map((u) => u.text)).toEqual(lines);
  });
});
