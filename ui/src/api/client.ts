// The API client: one request function and the table of named operations every screen uses.

import { API_BASE } from '../settings';
import type * as T from './types';

export { API_BASE };

interface Envelope<T> {
  ok?: boolean;
  data?: T;
  error?: string | null;
}

// The signed-in user's token as a request header; none when signed out.
export function authHeader(): Record<string, string> {
  const token = localStorage.getItem('auth_token');
  return token ? { Authorization: `Bearer ${token}` } : {};
}

// Sends one request and answers the envelope's data; fails with the envelope's error text, or
// "Unknown error", when `ok` is not true. The HTTP status itself is not looked at.
export async function request<T>(path: string, init: RequestInit = {}): Promise<T> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json', ...authHeader() };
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
  getDashboard: () => get<T.DashboardData>('/dashboard'),
  getPortfolio: () => get<T.Portfolio>('/portfolio'),
  getDailyStats: () => get<T.DailyStats[]>('/stats/daily'),
  getTrades: (params?: Record<string, string | number>) => {
    const entries = Object.entries(params ?? {}).map(([k, v]) => [k, String(v)]);
    return get<T.TradeList>(entries.length ? `/trades?${new URLSearchParams(entries)}` : '/trades');
  },
  getRecentTrades: () => get<T.Trade[]>('/trades/recent'),
  getSignals: () => get<T.TradeSignal[]>('/signals'),
  approveSignal: (id: string, contracts: number) =>
    send<Json>('POST', '/signals/approve', { signal_id: id, contracts }),
  rejectSignal: (id: string) => send<Json>('POST', '/signals/reject', { signal_id: id }),
  getMarkets: (category?: string) =>
    get<T.MarketList>(category ? `/markets?category=${segment(category)}` : '/markets'),
  getWeatherData: () => get<{ forecasts: T.WeatherForecast[] }>('/markets/weather'),
  getPoliticalData: () => get<T.PoliticalData>('/markets/political'),
  getNhlData: () => get<T.NhlData>('/markets/nhl'),
  getWeatherAnalysis: () => get<T.WeatherAnalysis | null>('/weather/analysis'),
  getWeatherCalibration: () => get<T.WeatherCalibration>('/weather/calibration'),
  getNoaaStatus: () => get<T.NoaaStatus>('/noaa/status'),
  getNoaaSummary: () => get<T.NoaaSummary>('/noaa/summary'),
  getNoaaClimatology: (cityKey: string) => get<Json>(`/noaa/climatology/${segment(cityKey)}`),
  getNoaaToday: (cityKey: string) => get<Json>(`/noaa/today/${segment(cityKey)}`),
  getMlbDashboard: () => get<T.MlbDashboard>('/mlb/dashboard'),
  getMlbBullpen: () => get<T.BullpenTeam[]>('/mlb/bullpen'),
  triggerScan: (scanner: string | null) => send<{ message: string; scanner: string }>('POST', '/scan/trigger', { scanner }),
  getExchangeStatus: () => get<T.ExchangeStatus>('/exchange/status'),
  getConfig: () => get<T.TradingConfig>('/config'),
  updateConfig: (config: T.TradingConfig) => send<Json>('PUT', '/config', { config }),
  getLimits: () => get<T.TradingLimits>('/config/limits'),
  updateLimits: (limits: T.TradingLimits) => send<T.TradingLimits>('PUT', '/config/limits', limits),
  getScannerStatus: () => get<{ scanners: T.ScannerStatus[] }>('/scanners/status'),
  toggleScanner: (name: string, enabled: boolean) =>
    send<Json>('POST', `/scanners/${segment(name)}/toggle`, { enabled }),
  toggleAutoBet: (category: string, enabled: boolean) =>
    send<Json>('POST', `/markets/${segment(category)}/auto-bet`, { enabled }),
};
