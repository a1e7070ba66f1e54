// The service's records as the screens read them. Prices, probabilities and edges are fractions
// (0.45 is 45¢ or 45 %); money is dollars; times are RFC 3339 text unless said otherwise.
import type { SwitchKey } from '../categories';

export interface Position {
  ticker: string;
  title: string;
  category: string;
  side: string;
  count: number;
  avg_price: number;
  current_price: number;
  unrealized_pnl: number;
}

export interface Portfolio {
  balance: number;
  portfolio_value: number;
  open_positions: Position[];
  daily_pnl: number;
  total_pnl: number;
  win_rate: number;
  total_trades: number;
  wins: number;
  losses: number;
}

export interface EngineStatus {
  running: boolean;
  version: string;
  uptime_seconds: number;
  active_scanners: string[];
  last_scan: string | null;
  next_scan: string | null;
}

export interface DailyStats {
  date: string;
  wins: number;
  losses: number;
  pnl: number;
  trades: number;
}

export interface TradeSignal {
  id: string;
  ticker: string;
  market_title: string;
  category: string;
  side: string;
  predicted_prob: number;
  market_price: number;
  edge: number;
  confidence: number;
  reasoning: string;
  suggested_contracts: number;
  suggested_price: number;
  status: string;
  created_at: string;
}

export interface Trade {
  id: number;
  signal_id: string | null;
  ticker: string;
  category: string;
  side: string;
  count: number;
  price: number;
  cost: number;
  pnl: number | null;
  status: string;
  kalshi_order_id: string | null;
  created_at: string;
  settled_at: string | null;
}

export interface DashboardData {
  portfolio: Portfolio;
  engine_status: EngineStatus;
  daily_stats: DailyStats[];
  recent_trades: Trade[];
  active_signals: TradeSignal[];
}

export interface TradeList {
  trades: Trade[];
  total: number;
}

export interface Market {
  ticker: string;
  title: string;
  series_ticker: string;
  category: string;
  yes_price: number;
  no_price: number;
  volume: number;
  open_interest: number;
  close_time: string;
  result: string | null;
  last_updated: string;
}

export interface MarketList {
  markets: Market[];
  total: number;
}

export interface WeatherForecast {
  city: string;
  city_key: string;
  date: string;
  high_temp: number;
  low_temp: number;
  ensemble_mean: number;
  ensemble_std: number;
  fetched_at: string;
}

export interface PoliticalPost {
  content: string;
  author: string;
  sentiment: number;
  impact: number;
  created_at: string;
}

export interface PoliticalSentiment {
  topic: string;
  post_count: number;
  avg_sentiment: number;
  avg_impact: number;
  trend: string;
  top_posts: PoliticalPost[];
}

export interface PoliticalData {
  sentiments: PoliticalSentiment[];
  recent_posts: PoliticalPost[];
}

export interface NhlGame {
  away_team: string;
  home_team: string;
  start_time: string;
  projected_total: number;
  away_gf_avg: number;
  home_gf_avg: number;
  market_count: number;
}

export interface NhlData {
  games: NhlGame[];
  markets: Market[];
}

export interface ScannerStatus {
  name: string;
  enabled: boolean;
  last_run: string | null;
}

// The engine's link to the exchange. `live` is true only when real money moves (production with
// live trading on); `trading_enabled` is false for production without it, when orders are refused,
// and for `none`, an engine that serves its store and trades nowhere.
// The key file is looked at afresh on every read; `key_problem` says what is wrong with it and how
// to mend it. The sync fields are null until the engine's first sync.
export type ExchangeEnvironment = 'paper' | 'demo' | 'production' | 'none';

export interface ExchangeStatus {
  environment: ExchangeEnvironment;
  live: boolean;
  trading_enabled: boolean;
  key_id_set: boolean;
  key_file: string;
  key_file_state: 'missing' | 'unreadable' | 'readable_by_others' | 'not_a_key' | 'ok';
  key_problem: string | null;
  connected: boolean;
  last_sync: string | null;
  balance: number | null;
  exchange_trading: boolean | null;
  last_error: string | null;
  trading_state: 'active' | 'reducing' | 'halted';
  orders_held_because: string | null;
  market_data_age_seconds: number | null;
  market_data_error: string | null;
  scanners: EngineScanner[];
  ledger_mismatch: string | null;
}

// One scanner as the engine last ran it (the exchange status route).
export interface EngineScanner {
  category: string;
  has_scanner: boolean;
  last_run: string | null;
  last_error: string | null;
}

export interface TradingConfig {
  min_edge: number;
  max_position_size: number;
  max_daily_exposure: number;
  kelly_fraction: number;
  require_approval: boolean;
  enable_yes_trading: boolean;
  daily_stop_loss: number;
  min_balance_to_trade: number;
  categories: Record<SwitchKey, boolean>;
}

// Limits kept beside the configuration, on their own route. Dollars.
export interface TradingLimits {
  max_event_exposure: number;
}

// The engine's weather scan, passed through as the engine wrote it: every part may be missing.
export interface ForecastSource {
  name: string;
  high_temp: number;
  weight: number;
}

export interface CityForecast {
  ensemble_mean: number;
  ensemble_std: number;
  source_count: number;
  sources?: ForecastSource[];
}

export interface WeatherMarket {
  ticker: string;
  threshold: number | null;
  market_price: number | null;
  volume: number;
  our_prob: number | null;
  edge: number | null;
  side: string;
  confidence: number;
  reason: string;
  // "Signal", a skip reason's name, or an object whose single key is that name.
  decision: string | Record<string, unknown>;
}

export interface WeatherCity {
  key: string;
  name: string;
  error?: string | null;
  signals_generated: number;
  forecast?: CityForecast | null;
  markets?: WeatherMarket[];
}

export interface WeatherAnalysis {
  scanned_at?: string | null;
  total_markets_scanned?: number;
  total_signals?: number;
  total_markets_skipped?: number;
  cities?: WeatherCity[];
}

export interface NoaaSummary {
  total_observations: number;
  total_climatology_entries: number;
  cities_with_data: number;
  configured_cities: number;
  date_range: { first: string; last: string };
}

export interface NoaaStation {
  city_key: string;
  station_id: string;
  status: string;
  total_records: number;
}

export interface NoaaStatus {
  overall: { status: string };
  stations: NoaaStation[];
}

// How the weather model's probabilities did against the market's on settled markets. Scores are
// null until a market has settled.
export interface Scores {
  brier: number | null;
  log_loss: number | null;
}

// One of ten bins of predicted probability: how many settled markets fell in it, their mean
// prediction and how often they settled YES.
export interface ReliabilityBin {
  count: number;
  mean_predicted: number | null;
  observed: number | null;
}

export interface CalibrationCity {
  key: string;
  name: string;
  settled_markets: number;
  settled_events: number;
  model: Scores;
  market: Scores;
}

// Per event: the market's mean Brier score less the model's, so above zero the model did better.
export interface CalibrationDifference {
  events: number;
  mean: number;
  low: number;
  high: number;
  level: number;
  weeks: number;  // the weeks the events fall in: one alone gives no interval worth the name
}

export interface WeatherCalibration {
  auto_bet: { allowed: boolean; reason: string | null };
  cities: CalibrationCity[];
  difference: CalibrationDifference | null;
  events_needed: number;
  fitted: { age_hours: number | null; days: number; fitted_at: string | null; window_days: number };
  market: Scores;
  model: Scores;
  reliability: { market: ReliabilityBin[]; model: ReliabilityBin[] };
  settled_events: number;
  settled_markets: number;
  verdict: string;
}

export interface MlbGame {
  game_pk: number;
  game_date: string;
  status: string;
  away_team_id: number;
  home_team_id: number;
  away_score: number | null;
  home_score: number | null;
  venue_name: string | null;
}

export interface MlbSignal {
  id: string;
  ticker: string;
  market_title: string;
  side: string;
  edge: number;
  confidence: number;
  market_price: number;
  predicted_prob: number;
  reasoning: string;
  status: string;
  created_at: string;
}

export interface BullpenPitcher {
  player_id: number;
  name: string;
  role: string;
  rest_days: number;
  fatigue_score: number;
  is_available: boolean;
  avg_ks: number;
  k_per_9: number;
}

export interface BullpenTeam {
  team_abbrev: string;
  team_id: number;
  relievers_available: number;
  relievers_total: number;
  avg_fatigue: number;
  bullpen_taxed: boolean;
  pitchers: BullpenPitcher[];
}

export interface MlbDashboard {
  games_today?: MlbGame[];
  active_signals?: MlbSignal[];
  bullpen_summaries?: BullpenTeam[];
  last_scan?: string | null;
}
