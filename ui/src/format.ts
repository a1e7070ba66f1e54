// Every number and time the interface shows is formatted here, always with the en-US locale
// (a C or POSIX locale in the web view would otherwise make Intl throw).

export const LOCALE = 'en-US';

export function formatMoney(value: number): string {
  return value.toLocaleString(LOCALE, { style: 'currency', currency: 'USD' });
}

export function formatCount(value: number): string {
  return value.toLocaleString(LOCALE);
}

export function formatPercent(fraction: number, digits = 1): string {
  return `${(fraction * 100).toLocaleString(LOCALE, { minimumFractionDigits: digits, maximumFractionDigits: digits })}%`;
}
