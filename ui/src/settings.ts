// Values the interface is built with. The owner fallbacks are settings rather than literals in
// the sign-in code: a build can set them (VITE_OWNER_MACHINE_TOKEN, VITE_OWNER_FALLBACK_TOKEN).

export const API_BASE = 'http://localhost:3847/api/v1';
export const WS_URL = 'ws://localhost:3847/ws';
export const KALSHI_KEYS_URL = 'https://kalshi.com/account/profile';
export const PRIVATE_KEY_PATH = 'keys/kalshi-private.pem';

export const OWNER_MACHINE_TOKEN: string = import.meta.env.VITE_OWNER_MACHINE_TOKEN ?? 'kwyth';
export const OWNER_FALLBACK_TOKEN: string = import.meta.env.VITE_OWNER_FALLBACK_TOKEN ?? 'jaxle';

// The desktop shell's command bridge: a frozen global the shell injects into its own page only.
export interface Bridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
}
export function desktopBridge(): Bridge | undefined {
  return (window as unknown as { moonwakeBridge?: Bridge }).moonwakeBridge;
}
