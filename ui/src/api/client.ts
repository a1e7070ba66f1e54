// The API client: one request function and the table of named operations every screen uses.

import { API_BASE } from '../settings';

export { API_BASE };

interface Envelope<T> {
  ok?: boolean;
  data?: T;
  error?: string | null;
}

// Sends one request and answers the envelope's data; fails with the envelope's error text, or
// "Unknown error", when `ok` is not true. The HTTP status itself is not looked at.
export async function request<T>(path: string, init: RequestInit = {}): Promise<T> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  const token = localStorage.getItem('auth_token');
  if (token) headers.Authorization = `Bearer ${token}`;
  Object.assign(headers, init.headers ?? {});
  const response = await fetch(`${API_BASE}${path}`, { ...init, headers });
  const envelope = (await response.json()) as Envelope<T>;
  if (envelope.ok !== true) throw new Error(envelope.error || 'Unknown error');
  return envelope.data as T;
}

const get = <T>(path: string) => request<T>(path);
const send = <T>(method: string, path: string, body: unknown) =>
  request<T>(path, { method, body: JSON.stringify(body) });

// Path parameters and query values are percent-encoded, so that no value can change the route.
const segment = (value: string) => encodeURIComponent(value);

export type Json = unknown;

export const api = {
  getDashboard: () => get<Json>('/dashboard'),
  getPortfolio: () => get<Json>('/portfolio'),
  getDailyStats: () => get<Json>('/stats/daily'),
  getTrades: (params?: Record<string, string | number>) => {
    const entries = Object.entries(params ?? {}).map(([k, v]) => [k, String(v)]);
    return get<Json>(entries.length ? `/trades?${new URLSearchParams(entries)}` : '/trades');
  },
  getRecentTrades: () => get<Json>('/trades/recent'),
  getSignals: () => get<Json>('/signals'),
  approveSignal: (id: string, contracts: number) =>
    send<Json>('POST', '/signals/approve', { signal_id: id, contracts }),
  rejectSignal: (id: string) => send<Json>('POST', '/signals/reject', { signal_id: id }),
  getMarkets: (category?: string) =>
    get<Json>(category ? `/markets?category=${segment(category)}` : '/markets'),
  getWeatherData: () => get<Json>('/markets/weather'),
  getPoliticalData: () => get<Json>('/markets/political'),
  getNhlData: () => get<Json>('/markets/nhl'),
  getWeatherAnalysis: () => get<Json>('/weather/analysis'),
  getNoaaStatus: () => get<Json>('/noaa/status'),
  getNoaaSummary: () => get<Json>('/noaa/summary'),
  getNoaaClimatology: (cityKey: string) => get<Json>(`/noaa/climatology/${segment(cityKey)}`),
  getNoaaToday: (cityKey: string) => get<Json>(`/noaa/today/${segment(cityKey)}`),
  getMlbDashboard: () => get<Json>('/mlb/dashboard'),
  getMlbBullpen: () => get<Json>('/mlb/bullpen'),
  triggerScan: (scanner: string | null) => send<Json>('POST', '/scan/trigger', { scanner }),
  getConfig: () => get<Json>('/config'),
  updateConfig: (config: unknown) => send<Json>('PUT', '/config', { config }),
  getScannerStatus: () => get<Json>('/scanners/status'),
  toggleScanner: (name: string, enabled: boolean) =>
    send<Json>('POST', `/scanners/${segment(name)}/toggle`, { enabled }),
  toggleAutoBet: (category: string, enabled: boolean) =>
    send<Json>('POST', `/markets/${segment(category)}/auto-bet`, { enabled }),
};
