// Every number and time the interface shows is formatted here, always with the en-US locale
// (a C or POSIX locale in the web view would otherwise make Intl throw).

export const LOCALE = 'en-US';

function decimals(value: number, digits: number, grouping = true): string {
  return value.toLocaleString(LOCALE, {
    minimumFractionDigits: digits,
    maximumFractionDigits: digits,
    useGrouping: grouping,
  });
}

// A number with a fixed count of decimals: fixed(70.25, 1) → "70.3".
export function fixed(value: number, digits: number): string {
  return decimals(value, digits);
}

export function formatCount(value: number): string {
  return value.toLocaleString(LOCALE);
}

// A fraction shown as a percentage: formatPercent(0.256) → "25.6%".
export function formatPercent(fraction: number, digits = 1): string {
  return `${decimals(fraction * 100, digits)}%`;
}

// Dollars with 2 decimals and the minus after the sign: "$1,234.56", "$-3.50".
export function dollars(value: number): string {
  return `$${decimals(value, 2)}`;
}

// A result: "+$3.50" when 0 or more, "$-3.50" below.
export function signedDollars(value: number): string {
  return value >= 0 ? `+${dollars(value)}` : dollars(value);
}

// A price kept as a fraction of a dollar, shown in whole cents: 0.456 → "46¢".
export function cents(fraction: number): string {
  return `${decimals(fraction * 100, 0)}¢`;
}

// A whole number without decimals, any other with one: 50 → "50", 12.6 → "12.6". Binary
// fractions scaled by 100 (0.07 × 100 = 7.000000000000001) count as whole.
export function shortNumber(value: number): string {
  return Math.abs(value - Math.round(value)) < 1e-9 ? decimals(Math.round(value), 0) : decimals(value, 1);
}

// A count in compact form: 999 → "999", 1,234 → "1.2K", 2,500,000 → "2.5M".
export function compactCount(value: number): string {
  if (value >= 1_000_000) return `${decimals(value / 1_000_000, 1)}M`;
  if (value >= 1_000) return `${decimals(value / 1_000, 1)}K`;
  return formatCount(value);
}

export function capitalize(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

// "1 position", "0 positions", "3 positions".
export function plural(count: number, word: string): string {
  return `${count} ${word}${count === 1 ? '' : 's'}`;
}

// The store's own time form, "YYYY-MM-DD HH:MM:SS" without a zone, is UTC: it is read as UTC,
// never as the browser's local time. Anything else goes to the platform's date parser.
const STORE_TIME = /^(\d{4}-\d{2}-\d{2})[ T](\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?)$/;

export function parseTime(text: string | null | undefined): Date | null {
  if (!text) return null;
  const store = STORE_TIME.exec(text.trim());
  const date = new Date(store ? `${store[1]}T${store[2]}Z` : text);
  return Number.isNaN(date.getTime()) ? null : date;
}

// An engine uptime: "59s", "1m", "1h 2m".
export function uptime(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m`;
  return `${Math.floor(s / 3600)}h ${Math.floor((s % 3600) / 60)}m`;
}

// Time since an instant in whole units: "42s ago", "5m ago", "3h ago".
export function ago(text: string, now = Date.now()): string {
  const date = parseTime(text);
  if (!date) return text;
  const s = Math.max(0, Math.floor((now - date.getTime()) / 1000));
  if (s < 60) return `${s}s ago`;
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  return `${Math.floor(s / 3600)}h ago`;
}

// Age of a scan in whole minutes: "just now", "5m ago", "1h 30m ago", "2d ago".
export function scanAge(text: string, now = Date.now()): string {
  const date = parseTime(text);
  if (!date) return text;
  const m = Math.max(0, Math.floor((now - date.getTime()) / 60_000));
  if (m < 1) return 'just now';
  if (m < 60) return `${m}m ago`;
  if (m < 1440) return `${Math.floor(m / 60)}h ${m % 60}m ago`;
  return `${Math.floor(m / 1440)}d ago`;
}

function local(text: string, options: Intl.DateTimeFormatOptions): string {
  const date = parseTime(text);
  return date ? date.toLocaleString(LOCALE, options) : text;
}

// Local clock time: "9:12:53 AM".
export function clockTime(text: string): string {
  const date = parseTime(text);
  return date ? date.toLocaleTimeString(LOCALE) : text;
}

// Short month, day and time: "Dec 15, 9:12 AM"; the text itself when it is not a time.
export function shortDateTime(text: string): string {
  return local(text, { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' });
}

// Hour and two-digit minute: "7:05 PM".
export function hourMinute(text: string): string {
  return local(text, { hour: 'numeric', minute: '2-digit' });
}

// A day without its year: "2026-12-15" → "12-15".
export function monthDay(date: string): string {
  return date.slice(5, 10);
}
