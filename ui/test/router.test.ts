import { describe, expect, it } from 'vitest';

import { isCurrent } from '../src/router';

describe('sidebar highlighting', () => {
  it.each([
    ['/', '/', true],
    ['/', '/trades', false],
    ['/trades', '/trades', true],
    ['/trades', '/Trades/', true],
    ['/trades', '/trades/42', true],
    ['/trades', '/tradesx', false],
    ['/settings', '/SETTINGS', true],
  ])('%s on %s is %s', (entry, path, current) => {
    expect(isCurrent(entry, path)).toBe(current);
  });
});
