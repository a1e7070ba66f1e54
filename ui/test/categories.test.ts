import { describe, expect, it } from 'vitest';

import { CATEGORIES, categoryLabel, categoryTone, findCategory } from '../src/categories';

// Which screen offers which category is easy to change by accident in one row and hard to notice:
// each column is pinned here as the screens have always had it.
describe('the category table', () => {
  const keys = (pick: (c: (typeof CATEGORIES)[number]) => boolean) => CATEGORIES.filter(pick).map((c) => c.key);

  it('has each category with its label, emoji and switch, in the engine order', () => {
    expect(CATEGORIES.map((c) => [c.key, c.label, c.emoji, c.switchKey, c.switchDefault])).toEqual([
      ['weather', 'Weather', '🌡️', 'weather_enabled', true],
      ['political', 'Political', '🏛️', 'political_enabled', true],
      ['nhl', 'NHL', '🏒', 'nhl_enabled', true],
      ['nba', 'NBA', '🏀', 'nba_enabled', false],
      ['mlb', 'MLB', '⚾', 'mlb_enabled', true],
    ]);
  });

  it('offers each category on the screens that have always offered it', () => {
    expect(keys((c) => c.autoBet)).toEqual(['weather', 'political', 'mlb']);
    expect(keys((c) => c.marketsTab)).toEqual(['weather', 'political', 'nhl', 'mlb']);
    expect(keys((c) => c.tradesFilter)).toEqual(['weather', 'political', 'nhl', 'nba']);
    expect(keys((c) => 'wizard' in c)).toEqual(['weather', 'political', 'mlb']);
    expect(keys((c) => 'settings' in c)).toEqual(['weather', 'political', 'nhl', 'nba']);
  });

  it.each([
    ['standard', ['sky', 'purple', 'orange', 'amber', 'red', 'grey']],
    // MLB is grey on Signals and Trade History.
    ['review', ['sky', 'purple', 'orange', 'amber', 'grey', 'grey']],
    ['dashboard', ['sky', 'purple', 'orange', 'orange', 'red', 'orange']],
  ] as const)('colours the badges of the %s palette', (palette, tones) => {
    const words = [...CATEGORIES.map((c) => c.key), 'other'];
    expect(words.map((w) => categoryTone(w, palette))).toEqual(tones);
  });

  it('names unknown words as they came', () => {
    expect(categoryLabel('nhl')).toBe('NHL');
    expect(categoryLabel('curling')).toBe('curling');
    expect(findCategory('NHL')).toBeUndefined();
  });
});
