import { KALSHI_KEYS_URL } from '../settings';

// The exchange's API-key page. It opens beside the interface (a new browser tab, or the system
// browser from the desktop window), so a half-filled form is never lost to a navigation.
export function KeysLink() {
  return (
    <a class="text-accent-bright" href={KALSHI_KEYS_URL} target="_blank" rel="noopener noreferrer">
      kalshi.com
    </a>
  );
}
