#include "engine/schema.hpp"

#include <sqlite3.h>

#include <string>

#include "shared/log.hpp"
#include "store/portfolio.hpp"

namespace moonwake::engine {

namespace {

// Times are "YYYY-MM-DD HH:MM:SS" UTC text, dates "YYYY-MM-DD", money REAL dollars. The
// indexes serve the service's windows and orderings: signals by status and age, trades and
// markets newest or largest first, and per-category listings; the engine finds a trade by its
// exchange order and a market's open trades by side, and each market's event (a table of our
// own, for the limit per event). The portfolio statistics come from the summary the store keeps
// (store/portfolio).
#define TRADE_LOOKUPS                                                                                  \
  "CREATE INDEX IF NOT EXISTS trades_order ON trades (kalshi_order_id);\n"                                \
  "CREATE INDEX IF NOT EXISTS trades_open ON trades (ticker, side) WHERE status = 'executed';\n"   \
  "CREATE TABLE IF NOT EXISTS moonwake_market_events (ticker TEXT PRIMARY KEY NOT NULL, event_ticker TEXT NOT " \
  "NULL);\n"                                                                                          \
  "CREATE INDEX IF NOT EXISTS moonwake_market_events_event ON moonwake_market_events (event_ticker);\n"

// How many contracts the user approved for a signal, never more than it suggested; the executor
// buys this many. A table of its own, so that trade_signals keeps the shape the service reads.
#define APPROVALS                                                                                      \
  "CREATE TABLE IF NOT EXISTS moonwake_approvals (\n"                                                  \
  "  signal_id TEXT PRIMARY KEY NOT NULL,\n"                                                           \
  "  contracts INTEGER NOT NULL,\n"                                                                    \
  "  approved_at TEXT NOT NULL\n"                                                                      \
  ");\n"

// The weather model's record: what each source said of a city's climate day and when it was
// issued, each scan's predictive distribution, and per market and scan the model's and the
// market's prices; then each settled market's score, and the parameters a fit leaves. Rows are
// kept only when they change (a reading is as its last row until the next one), and numbers in
// fixed hundredths or ten-thousandths as integers, which SQLite keeps in two or three bytes, so
// that a year of scans stays small; an input's kind is the model's InputKind by number. Times
// here are Unix seconds for the same reason. A market's scan by scan prices are dropped 90 days
// after its close (engine/scanners/weather/archive).
#define WEATHER_ARCHIVE                                                                               \
  "CREATE TABLE IF NOT EXISTS moonwake_weather_inputs (\n"                                             \
  "  city_key TEXT NOT NULL,\n"                                                                        \
  "  target_date TEXT NOT NULL,\n"                                                                     \
  "  source TEXT NOT NULL,\n"                                                                          \
  "  issued_at INTEGER NOT NULL,\n"                                                                    \
  "  kind INTEGER NOT NULL,\n"                                                                         \
  "  high_x100 INTEGER NOT NULL,\n"                                                                    \
  "  members INTEGER,\n"                                                                               \
  "  spread_x100 INTEGER,\n"                                                                           \
  "  PRIMARY KEY (city_key, target_date, source, issued_at)\n"                                         \
  ") WITHOUT ROWID;\n"                                                                                 \
  "CREATE TABLE IF NOT EXISTS moonwake_weather_predictions (\n"                                        \
  "  city_key TEXT NOT NULL,\n"                                                                        \
  "  target_date TEXT NOT NULL,\n"                                                                     \
  "  scanned_at INTEGER NOT NULL,\n"                                                                   \
  "  lead_days INTEGER NOT NULL,\n"                                                                    \
  "  mu_x100 INTEGER NOT NULL,\n"                                                                      \
  "  sigma_x100 INTEGER NOT NULL,\n"                                                                   \
  "  floor_x100 INTEGER,\n"                                                                            \
  "  PRIMARY KEY (city_key, target_date, scanned_at)\n"                                                \
  ") WITHOUT ROWID;\n"                                                                                 \
  "CREATE TABLE IF NOT EXISTS moonwake_weather_markets (\n"                                            \
  "  id INTEGER PRIMARY KEY,\n"                                                                        \
  "  ticker TEXT NOT NULL UNIQUE,\n"                                                                   \
  "  event_ticker TEXT NOT NULL,\n"                                                                    \
  "  city_key TEXT NOT NULL,\n"                                                                        \
  "  target_date TEXT NOT NULL,\n"                                                                     \
  "  close_time TEXT NOT NULL,\n"                                                                      \
  "  scanned_at INTEGER,\n"                                                                            \
  "  yes_prob_x10000 INTEGER,\n"                                                                       \
  "  yes_bid_x10000 INTEGER,\n"                                                                        \
  "  yes_ask_x10000 INTEGER,\n"                                                                        \
  "  market_prob REAL,\n"                                                                              \
  "  result TEXT\n"                                                                                    \
  ");\n"                                                                                               \
  "CREATE INDEX IF NOT EXISTS moonwake_weather_markets_unresolved ON moonwake_weather_markets "       \
  "(close_time) WHERE result IS NULL;\n"                                                               \
  "CREATE INDEX IF NOT EXISTS moonwake_weather_markets_close ON moonwake_weather_markets (close_time);\n" \
  "CREATE TABLE IF NOT EXISTS moonwake_weather_market_scans (\n"                                       \
  "  market_id INTEGER NOT NULL,\n"                                                                    \
  "  scanned_at INTEGER NOT NULL,\n"                                                                   \
  "  yes_prob_x10000 INTEGER,\n"                                                                       \
  "  yes_bid_x10000 INTEGER,\n"                                                                        \
  "  yes_ask_x10000 INTEGER,\n"                                                                        \
  "  PRIMARY KEY (market_id, scanned_at)\n"                                                            \
  ") WITHOUT ROWID;\n"                                                                                 \
  "CREATE TABLE IF NOT EXISTS moonwake_weather_scores (\n"                                             \
  "  ticker TEXT PRIMARY KEY NOT NULL,\n"                                                              \
  "  event_ticker TEXT NOT NULL,\n"                                                                    \
  "  city_key TEXT NOT NULL,\n"                                                                        \
  "  target_date TEXT NOT NULL,\n"                                                                     \
  "  model_prob REAL NOT NULL,\n"                                                                      \
  "  market_prob REAL NOT NULL,\n"                                                                     \
  "  result_yes INTEGER NOT NULL,\n"                                                                   \
  "  settled_at TEXT NOT NULL\n"                                                                       \
  ");\n"                                                                                               \
  "CREATE INDEX IF NOT EXISTS moonwake_weather_scores_day ON moonwake_weather_scores (target_date);\n" \
  "CREATE TABLE IF NOT EXISTS moonwake_weather_parameters (\n"                                         \
  "  city_key TEXT NOT NULL,\n"                                                                        \
  "  lead_days INTEGER NOT NULL,\n"                                                                    \
  "  parameters TEXT NOT NULL,\n"                                                                      \
  "  fitted_at TEXT NOT NULL,\n"                                                                       \
  "  window_days INTEGER NOT NULL,\n"                                                                  \
  "  days INTEGER NOT NULL,\n"                                                                         \
  "  PRIMARY KEY (city_key, lead_days)\n"                                                              \
  ");\n"                                                                                               \
  "CREATE INDEX IF NOT EXISTS moonwake_weather_parameters_fitted ON moonwake_weather_parameters "     \
  "(fitted_at);\n"

constexpr const char* schema_sql = R"sql(
CREATE TABLE trade_signals (
  id TEXT PRIMARY KEY NOT NULL,
  ticker TEXT NOT NULL,
  market_title TEXT,
  category TEXT NOT NULL,
  side TEXT NOT NULL,
  predicted_prob REAL NOT NULL,
  market_price REAL NOT NULL,
  edge REAL NOT NULL,
  confidence REAL NOT NULL,
  reasoning TEXT,
  suggested_contracts INTEGER NOT NULL,
  suggested_price REAL NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending',
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  resolved_at TEXT
);
CREATE INDEX trade_signals_status_created ON trade_signals (status, created_at);
CREATE INDEX trade_signals_category_created ON trade_signals (category, created_at);
)sql" APPROVALS R"sql(

CREATE TABLE trades (
  id INTEGER PRIMARY KEY,
  signal_id TEXT,
  ticker TEXT NOT NULL,
  category TEXT NOT NULL,
  side TEXT NOT NULL,
  count INTEGER NOT NULL,
  price REAL NOT NULL,
  cost REAL NOT NULL,
  pnl REAL,
  status TEXT NOT NULL DEFAULT 'submitted',
  kalshi_order_id TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  settled_at TEXT
);
CREATE INDEX trades_created ON trades (created_at);
CREATE INDEX trades_category_created ON trades (category, created_at);
)sql" TRADE_LOOKUPS R"sql(

CREATE TABLE markets (
  ticker TEXT PRIMARY KEY NOT NULL,
  title TEXT NOT NULL,
  series_ticker TEXT NOT NULL,
  category TEXT NOT NULL,
  yes_price REAL,
  no_price REAL,
  volume INTEGER,
  open_interest INTEGER,
  close_time TEXT NOT NULL,
  result TEXT,
  last_updated TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX markets_volume ON markets (volume);
CREATE INDEX markets_category_volume ON markets (category, volume);

CREATE TABLE daily_stats (
  date TEXT NOT NULL,
  category TEXT,
  wins INTEGER NOT NULL DEFAULT 0,
  losses INTEGER NOT NULL DEFAULT 0,
  pnl REAL,
  trades INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX daily_stats_date ON daily_stats (date);

CREATE TABLE engine_state (
  key TEXT PRIMARY KEY NOT NULL,
  value TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE users (
  id TEXT PRIMARY KEY NOT NULL,
  email TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  api_key_hash TEXT,
  created_at TEXT NOT NULL,
  last_login TEXT
);

CREATE TABLE weather_forecasts (
  id INTEGER PRIMARY KEY,
  city_key TEXT NOT NULL,
  city_name TEXT NOT NULL,
  target_date TEXT NOT NULL,
  high_temp REAL NOT NULL,
  low_temp REAL,
  source TEXT,
  fetched_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX weather_forecasts_target_city ON weather_forecasts (target_date, city_key);

CREATE TABLE weather_ensembles (
  id INTEGER PRIMARY KEY,
  city_key TEXT NOT NULL,
  target_date TEXT NOT NULL,
  ensemble_mean REAL NOT NULL,
  ensemble_std REAL NOT NULL,
  source_count INTEGER NOT NULL DEFAULT 1,
  computed_at TEXT DEFAULT (datetime('now'))
);
CREATE INDEX weather_ensembles_city_target ON weather_ensembles (city_key, target_date);

CREATE TABLE political_posts (
  id INTEGER PRIMARY KEY,
  post_id TEXT,
  content TEXT NOT NULL,
  author_name TEXT,
  author_handle TEXT,
  sentiment_score REAL,
  impact_score REAL,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  processed INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX political_posts_processed_created ON political_posts (processed, created_at);

CREATE TABLE mlb_games (
  game_pk INTEGER PRIMARY KEY,
  game_date TEXT NOT NULL,
  status TEXT NOT NULL,
  away_team_id INTEGER NOT NULL,
  home_team_id INTEGER NOT NULL,
  away_score INTEGER,
  home_score INTEGER,
  venue_name TEXT,
  away_starter_id INTEGER,
  home_starter_id INTEGER,
  game_time TEXT
);
CREATE INDEX mlb_games_date ON mlb_games (game_date);

CREATE TABLE mlb_teams (
  team_id INTEGER PRIMARY KEY,
  name TEXT,
  abbreviation TEXT
);

CREATE TABLE mlb_bullpen_appearances (
  id INTEGER PRIMARY KEY,
  player_id INTEGER NOT NULL,
  pitcher_name TEXT NOT NULL,
  team_id INTEGER NOT NULL,
  game_pk INTEGER,
  game_date TEXT NOT NULL,
  pitches_thrown INTEGER NOT NULL DEFAULT 0,
  strikeouts INTEGER NOT NULL DEFAULT 0,
  innings_pitched REAL NOT NULL DEFAULT 0
);
CREATE INDEX mlb_bullpen_team_date ON mlb_bullpen_appearances (team_id, game_date);

CREATE TABLE noaa_climatology (
  city_key TEXT NOT NULL,
  month_day TEXT NOT NULL,
  avg_high_f REAL NOT NULL,
  std_high_f REAL NOT NULL,
  min_high_f REAL,
  max_high_f REAL,
  sample_count INTEGER NOT NULL DEFAULT 0,
  p10_high_f REAL,
  p90_high_f REAL,
  avg_low_f REAL,
  PRIMARY KEY (city_key, month_day)
);

CREATE TABLE noaa_daily_obs (
  city_key TEXT NOT NULL,
  obs_date TEXT NOT NULL,
  high_f REAL,
  low_f REAL,
  station_id TEXT,
  PRIMARY KEY (city_key, obs_date)
);
CREATE INDEX noaa_daily_obs_date ON noaa_daily_obs (obs_date);

CREATE TABLE noaa_ingestion_log (
  id INTEGER PRIMARY KEY,
  station_id TEXT NOT NULL,
  city_key TEXT NOT NULL,
  first_date TEXT,
  last_date TEXT,
  total_records INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL,
  error_message TEXT,
  updated_at TEXT DEFAULT (datetime('now'))
);
CREATE INDEX noaa_ingestion_log_city ON noaa_ingestion_log (city_key);
)sql" WEATHER_ARCHIVE;

auto logger() {
  static auto l = log::get("moonwake::engine::schema");
  return l;
}

// Adds the portfolio summary to a store that lacks it, in one transaction with its fill. A
// store that cannot take it (read-only, or a trades table of another shape) is left as it
// is: the statistics are then aggregated on each read.
void ensure_portfolio_summary(store::Connection& conn) {
  auto present = store::has_portfolio_summary(conn);
  if (present && *present) return;
  std::string script = std::string("BEGIN IMMEDIATE;") + store::portfolio_summary_sql() + "COMMIT;";
  if (auto done = conn.exec(script); !done) {
    (void)conn.exec("ROLLBACK;");
    logger()->warn("the store keeps no portfolio summary; statistics are aggregated on each read: {}",
                   done.error().message);
    return;
  }
  logger()->info("added the portfolio summary to the store and filled it from its trades");
}

// Adds to a store made before them the indexes the engine's reconciliation reads through. A
// store that cannot take them is left as it is: the same reads then scan the trades.
void ensure_trade_lookups(store::Connection& conn) {
  if (auto done = conn.exec(TRADE_LOOKUPS); !done) {
    logger()->warn("the store's trades have no order and open-trade indexes: {}", done.error().message);
  }
}

// Adds the approvals table to a store made before it. Without it every approval fails, so that a
// count the user asked for is never silently dropped.
void ensure_approvals(store::Connection& conn) {
  if (auto done = conn.exec(APPROVALS); !done) {
    logger()->warn("the store has no approvals table; approving a signal fails until it has: {}", done.error().message);
  }
}

// Adds the weather archive to a store made before it. Without it the scanner still scans; its
// record and the calibration are empty.
void ensure_weather_archive(store::Connection& conn) {
  if (auto done = conn.exec(WEATHER_ARCHIVE); !done) {
    logger()->warn("the store has no weather archive; scans are not recorded: {}", done.error().message);
  }
}

}  // namespace

Expected<bool, store::Error> ensure_schema(store::Connection& conn) {
  auto stmt = conn.prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'");
  if (!stmt) return unexpected(stmt.error());
  if (sqlite3_step(*stmt) != SQLITE_ROW) return unexpected(conn.last_error());
  bool empty = sqlite3_column_int64(*stmt, 0) == 0;
  sqlite3_reset(*stmt);
  if (!empty) {
    ensure_portfolio_summary(conn);
    ensure_trade_lookups(conn);
    ensure_approvals(conn);
    ensure_weather_archive(conn);
    return false;
  }

  std::string script =
      std::string("BEGIN IMMEDIATE;") + schema_sql + store::portfolio_summary_sql() + "COMMIT;";
  if (auto done = conn.exec(script); !done) {
    (void)conn.exec("ROLLBACK;");
    return unexpected(done.error());
  }
  return true;
}

}  // namespace moonwake::engine
