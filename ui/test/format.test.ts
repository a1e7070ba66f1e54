import { describe, expect, it } from 'vitest';

import {
  ago,
  cents,
  compactCount,
  dollars,
  parseTime,
  scanAge,
  shortDateTime,
  shortNumber,
  signedDollars,
  uptime,
} from '../src/format';

const NOW = Date.parse('2026-12-15T12:00:00Z');
const before = (seconds: number) => new Date(NOW - seconds * 1000).toISOString();

describe('number forms', () => {
  it.each([
    [dollars, 1234.5, '$1,234.50'],
    [dollars, -3.5, '$-3.50'],
    [signedDollars, 0, '+$0.00'],
    [signedDollars, 2.005, '+$2.01'],
    [signedDollars, -3.5, '$-3.50'],
    [cents, 0.456, '46¢'],
    [cents, 0.07, '7¢'],
    [shortNumber, 0.126 * 100, '12.6'],
    [shortNumber, 0.5 * 100, '50'],
    [shortNumber, 0.07 * 100, '7'],
    [shortNumber, 72, '72'],
    [compactCount, 999, '999'],
    [compactCount, 1000, '1.0K'],
    [compactCount, 14_600, '14.6K'],
    [compactCount, 1_000_000, '1.0M'],
  ] as [(v: number) => string, number, string][])('%o(%s) → %s', (form, value, shown) => {
    expect(form(value)).toBe(shown);
  });
});

describe('time forms', () => {
  it.each([
    [59, '59s'],
    [60, '1m'],
    [3599, '59m'],
    [3725, '1h 2m'],
  ])('uptime %i s → %s', (seconds, shown) => {
    expect(uptime(seconds)).toBe(shown);
  });

  it.each([
    [0, '0s ago'],
    [59, '59s ago'],
    [60, '1m ago'],
    [3599, '59m ago'],
    [7300, '2h ago'],
  ])('a run %i s ago → %s', (seconds, shown) => {
    expect(ago(before(seconds), NOW)).toBe(shown);
  });

  it.each([
    [30, 'just now'],
    [60, '1m ago'],
    [90 * 60, '1h 30m ago'],
    [2 * 86400, '2d ago'],
  ])('a scan %i s old → %s', (seconds, shown) => {
    expect(scanAge(before(seconds), NOW)).toBe(shown);
  });

  it('reads the store form without a zone as UTC', () => {
    expect(parseTime('2026-12-15 11:55:00')?.toISOString()).toBe('2026-12-15T11:55:00.000Z');
    expect(ago('2026-12-15 11:55:00', NOW)).toBe('5m ago');
    expect(parseTime('2026-12-15T11:55:00+01:00')?.toISOString()).toBe('2026-12-15T10:55:00.000Z');
  });

  it('shows text that is not a time as it is', () => {
    expect(parseTime('soon')).toBeNull();
    expect(shortDateTime('soon')).toBe('soon');
    expect(ago('', NOW)).toBe('');
  });
});
