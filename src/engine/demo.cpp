/*
 * Simulates a trading engine over the store: one thread invents signals, fills them, settles the
 * trades and answers requests, writing rows and publishing events without placing an order. run is
 * the loop, and each pass reads events before it trades. A signal goes from new_signal to
 * approved_, at once or when its approval reaches on_event, and then to execute, which books a
 * trade that settle_one later settles. The balance is kept in dollars and positions in cents, both
 * as text in the store's state.
 */
#include "engine/demo.hpp"

#include <cmath>

#include "shared/log.hpp"
#include "store/account.hpp"
#include "store/engine_state.hpp"
#include "store/portfolio.hpp"
#include "store/rows.hpp"
#include "store/trading_config.hpp"

namespace moonwake::engine {

namespace {

auto logger() {
  static auto l = log::get("moonwake::engine::demo");
  return l;
}

using Clock = std::chrono::steady_clock;

constexpr std::array<MarketCategory, 5> scanned = {MarketCategory::Weather, MarketCategory::Political,
                                                    MarketCategory::Nhl, MarketCategory::Nba, MarketCategory::Mlb};

// Rounds to whole hundredths: 0.1267 becomes 0.13.
double cents(double d) { return std::round(d * 100) / 100; }

// The positions value: a JSON array of {ticker, market_exposure, total_traded} in cents.
struct OpenPosition {
  std::string ticker;
  std::int64_t exposure;
  std::int64_t traded;
};

// A missing value, bad JSON or anything but an array gives an empty list, and an entry without a
// text ticker or a numeric exposure is skipped. Callers write the whole list back, so only what is
// returned here lasts.
std::vector<OpenPosition> read_positions(store::Connection& conn) {
  std::vector<OpenPosition> out;
  auto text = store::state_value(conn, "positions");
  if (!text) return out;
  auto doc = json::parse(*text);
  if (!doc || doc->kind != json::Value::Kind::Array) return out;
  for (const auto& e : doc->items) {
    const json::Value* t = e.find("ticker");
    const json::Value* x = e.find("market_exposure");
    const json::Value* d = e.find("total_traded");
    if (!t || !x || t->kind != json::Value::Kind::String || !x->is_number()) continue;
    // An absent total_traded counts as 0, and a fraction is cut off: 12.9 becomes 12.
    auto as_int = [](const json::Value* v) -> std::int64_t {
      if (!v) return 0;
      if (v->kind == json::Value::Kind::Int) return v->int_value;
      if (v->kind == json::Value::Kind::UInt) return static_cast<std::int64_t>(v->uint_value);
      return static_cast<std::int64_t>(v->float_value);
    };
    out.push_back({t->string, as_int(x), as_int(d)});
  }
  return out;
}

void write_positions(store::Connection& conn, const std::vector<OpenPosition>& positions) {
  std::string text;
  json::Writer w(text);
  w.begin_array();
  for (const auto& p : positions) {
    w.begin_object();
    w.field("ticker", p.ticker);
    w.field("market_exposure", p.exposure);
    w.field("total_traded", p.traded);
    w.end_object();
  }
  w.end_array();
  (void)store::set_state(conn, "positions", text);
}

void write_balance(store::Connection& conn, double balance) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", balance);
  (void)store::set_state(conn, "balance", buf);
}

}  // namespace

Demo::Demo(std::shared_ptr<const api::ApiState> state, std::uint64_t seed, Pace pace)
    : state_(std::move(state)), rng_(seed), pace_(pace) {}

Demo::~Demo() { stop(); }

void Demo::start() {
  // Set before the thread starts, or run could see false and leave at once.
  running_ = true;
  logger()->info("Demo mode: trading is simulated and no exchange order is placed");
  // Subscribed on the caller's thread, so events published after start returns are kept for run
  // even if it has not begun. Call stop before another start: assigning over a joinable
  // std::thread ends the program.
  thread_ = std::thread(&Demo::run, this, state_->events->subscribe());
}

void Demo::stop() {
  running_ = false;
  // Waits for the pass under way, its sleep included. The joinable test lets the destructor call
  // stop again after an explicit one.
  if (thread_.joinable()) thread_.join();
}

bool Demo::paused() {
  auto conn = state_->db->acquire();
  return store::state_value(*conn, "paused") == "true";
}

void Demo::run(api::Receiver receiver) {
  // The first heartbeat is due at once, the first signal after half its interval, the first
  // settlement after a full one.
  auto next_heartbeat = Clock::now();
  auto next_signal = Clock::now() + pace_.new_signal / 2;
  auto next_settlement = Clock::now() + pace_.settlement;
  while (running_) {
    // Reads all that is waiting before any trading. This goes on while paused, so scans and
    // closings are still answered then; a closed hub ends the thread.
    while (auto next = receiver.try_next()) {
      if (std::holds_alternative<api::Receiver::Closed>(*next)) return;
      if (auto* p = std::get_if<api::PublishedPtr>(&*next)) on_event((*p)->event);
    }
    auto now = Clock::now();
    if (now >= next_heartbeat) {
      publish(events::Heartbeat{format_rfc3339(moonwake::now())});
      next_heartbeat = now + pace_.heartbeat;
    }
    // Read once a pass. While paused, approved signals stay queued and overdue timers stay
    // overdue; both are acted on in the first pass after the pause.
    bool idle = paused();
    for (auto it = approved_.begin(); it != approved_.end();) {
      if (it->first > now || idle) {
        ++it;
        continue;
      }
      // execute does not touch approved_, so the iterator stays valid for the erase. The entry
      // goes whether or not a trade came of it: there is no second try.
      execute(it->second);
      it = approved_.erase(it);
    }
    if (!idle && now >= next_signal) {
      new_signal();
      // Counted from now, not from the time it was due, so a long pause is followed by one signal
      // and not a burst.
      next_signal = now + pace_.new_signal;
    }
    if (!idle && now >= next_settlement) {
      settle_one();
      next_settlement = now + pace_.settlement;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void Demo::on_event(const ServerEvent& event) {
  if (auto* updated = std::get_if<events::SignalUpdated>(&event)) {
    if (updated->status == SignalStatus::Approved) {
      approved_.emplace_back(Clock::now() + pace_.execution_delay, updated->id);
    }
  } else if (auto* trigger = std::get_if<events::ScanTrigger>(&event)) {
    scan(trigger->scanner);
  } else if (std::holds_alternative<events::CloseAllPositions>(event)) {
    // A null list means every position; a list that is empty closes none.
    close_positions(nullptr);
  } else if (auto* close = std::get_if<events::CloseSelectedPositions>(&event)) {
    close_positions(&close->tickers);
  }
}

void Demo::new_signal() {
  // The demo writes as the trading engine would: through the one writer, skipping a step the
  // store refuses.
  auto writer = state_->db->writer();
  if (!writer) return;
  auto& conn = *writer;
  TradingConfig config = store::read_trading_config(*conn);
  std::vector<MarketCategory> open;
  for (auto c : scanned) {
    if (config.categories.enabled(c)) open.push_back(c);
  }
  if (open.empty()) return;
  std::uniform_real_distribution<double> u(0, 1);
  // Scales a draw to an index: with 3 categories, 0.5 gives 1. The remainder keeps the index in
  // range should rounding bring the product up to the size.
  MarketCategory category = open[static_cast<std::size_t>(u(rng_) * open.size()) % open.size()];
  std::string_view word = json::word(category);
  // A market the engine tracks in that category, if there is one.
  auto market = store::query_one<std::pair<std::string, std::string>>(
      *conn, "SELECT ticker, title FROM markets WHERE category = ? AND result IS NULL ORDER BY random() LIMIT 1",
      {word}, [](const store::Row& r) { return std::make_pair(r.text(0), r.text(1)); });
  std::pair<std::string, std::string> picked{"KX" + std::string(word) + "-DEMO", "Demo market"};
  // The outer test is whether the query ran, the inner one whether it found a row; otherwise the
  // made-up market stays. The database's own random() picks the row, so the seed does not fix the
  // choice.
  if (market && *market) picked = **market;

  TradeSignal s;
  s.id = Uuid::random_v4();
  s.ticker = picked.first;
  s.market_title = picked.second;
  s.category = category;
  s.side = u(rng_) < 0.7 ? Side::Yes : Side::No;
  s.market_price = cents(0.1 + u(rng_) * 0.75);
  // Lies above the price, so the edge is positive: price 0.40 and a draw of 0.5 give 0.56 and an
  // edge of 0.16. Even at the top price of 0.85 the cap leaves 0.13.
  s.predicted_prob = std::min(0.98, cents(s.market_price + 0.06 + u(rng_) * 0.2));
  s.edge = s.predicted_prob - s.market_price;
  s.confidence = cents(0.55 + u(rng_) * 0.4);
  s.reasoning = "Simulated: model probability " + std::to_string(static_cast<int>(s.predicted_prob * 100)) +
                "% against a price of " + std::to_string(static_cast<int>(s.market_price * 100)) + "¢.";
  // From 1 to max_position_size: a limit of 10 and a draw of 0.35 give 1 + 3 = 4. A limit of 0 or
  // less gives 1.
  s.suggested_contracts = 1 + static_cast<std::int32_t>(u(rng_) * std::max(1, config.max_position_size));
  s.suggested_price = s.market_price;
  s.status = SignalStatus::Pending;
  s.created_at = {moonwake::now()};
  std::string id = s.id.to_string();
  auto inserted = store::execute(
      *conn,
      "INSERT INTO trade_signals (id, ticker, market_title, category, side, predicted_prob, market_price, edge, "
      "confidence, reasoning, suggested_contracts, suggested_price, status, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, "
      "?, ?, ?, ?, ?, 'pending', datetime('now'))",
      {id, s.ticker, s.market_title, word, json::word(s.side), s.predicted_prob, s.market_price, s.edge, s.confidence,
       s.reasoning, std::int64_t{s.suggested_contracts}, s.suggested_price});
  if (!inserted) return;
  // Announced only after the insert went through, so no listener hears of a signal that was not
  // stored.
  publish(events::NewSignal{{s}});

  // Without approval, or with automatic betting on for the category, the engine trades at once.
  auto auto_bet = store::state_value(*conn, "auto_bet_" + std::string(word));
  if (!config.require_approval || auto_bet == "true") {
    // The row still says pending at this point, which is why execute accepts pending signals as
    // well as approved ones.
    approved_.emplace_back(Clock::now() + pace_.execution_delay, id);
  }
}

void Demo::execute(const std::string& signal_id) {
  auto writer = state_->db->writer();
  if (!writer) return;
  auto& conn = *writer;
  auto row = store::query_one<store::SignalRow>(
      *conn, "SELECT " + std::string(store::signal_columns) + " FROM trade_signals WHERE id = ?", {signal_id},
      store::SignalRow::read);
  if (!row || !*row) return;
  const store::SignalRow& s = **row;
  if (s.status != "approved" && s.status != "pending") return;
  // The status is tested again inside the UPDATE, which makes the change a claim: an id queued
  // twice, by automatic betting and by an approval, trades once.
  auto changed = store::execute(*conn,
                                "UPDATE trade_signals SET status = 'executed' WHERE id = ? AND status IN ('approved', "
                                "'pending')",
                                {signal_id});
  if (!changed || *changed == 0) return;

  // 5 contracts at 0.42 cost 2.10. That leaves the balance now and becomes an exposure of 210
  // cents below, or -210 for No.
  double cost = cents(s.suggested_price * s.suggested_contracts);
  std::string order = "sim_" + Uuid::random_v4().to_string().substr(0, 13);
  auto inserted = store::execute(*conn,
                                 "INSERT INTO trades (signal_id, ticker, category, side, count, price, cost, pnl, "
                                 "status, kalshi_order_id, created_at, settled_at) VALUES (?, ?, ?, ?, ?, ?, ?, NULL, "
                                 "'executed', ?, datetime('now'), NULL)",
                                 {s.id, s.ticker, s.category, s.side, std::int64_t{s.suggested_contracts},
                                  s.suggested_price, cost, order});
  if (!inserted) return;
  // last_insert_rowid names the latest insert on this connection, so no other insert may come
  // between.
  auto trade = store::query_one<Trade>(
      *conn, "SELECT " + std::string(store::trade_columns) + " FROM trades WHERE id = last_insert_rowid()", {},
      [](const store::Row& r) { return store::into_trade(store::TradeRow::read(r)); });
  write_balance(*conn, store::read_balance(*conn) - cost);
  auto positions = read_positions(*conn);
  std::int64_t exposure = static_cast<std::int64_t>(std::llround(cost * 100)) * (s.side == "yes" ? 1 : -1);
  positions.push_back({s.ticker, exposure, static_cast<std::int64_t>(std::llround(cost * 100))});
  write_positions(*conn, positions);
  if (trade && *trade) publish(events::TradeExecuted{{**trade}});
}

void Demo::settle_one() {
  auto writer = state_->db->writer();
  if (!writer) return;
  auto& conn = *writer;
  auto open = store::query_one<store::TradeRow>(
      *conn, "SELECT " + std::string(store::trade_columns) + " FROM trades WHERE status = 'executed' ORDER BY created_at LIMIT 1",
      {}, store::TradeRow::read);
  if (!open || !*open) return;
  const store::TradeRow& t = **open;
  std::uniform_real_distribution<double> u(0, 1);
  // A trade wins a little more often than its price says: at 0.40, about 45 times in 100.
  bool won = u(rng_) < t.price + 0.05;
  // 10 contracts at 0.40 cost 4.00: a win gains 0.60 each, 6.00 in all, and a loss takes the 4.00.
  double pnl = won ? cents((1 - t.price) * t.count) : -t.cost;
  (void)store::execute(*conn, "UPDATE trades SET status = 'settled', pnl = ?, settled_at = datetime('now') WHERE id = ?",
                       {pnl, t.id});
  auto changed = store::execute(*conn,
                                "UPDATE daily_stats SET wins = wins + ?, losses = losses + ?, pnl = COALESCE(pnl, 0) + "
                                "?, trades = trades + 1 WHERE date = date('now') AND category = ?",
                                {std::int64_t{won ? 1 : 0}, std::int64_t{won ? 0 : 1}, pnl, t.category});
  // No row yet for today and this category, so the first settlement inserts one. If the update
  // itself failed, nothing is inserted.
  if (changed && *changed == 0) {
    (void)store::execute(*conn,
                         "INSERT INTO daily_stats (date, category, wins, losses, pnl, trades) VALUES (date('now'), ?, "
                         "?, ?, ?, 1)",
                         {t.category, std::int64_t{won ? 1 : 0}, std::int64_t{won ? 0 : 1}, pnl});
  }
  // The cost already left the balance in execute, so a win pays back the full 1.00 a contract,
  // 10.00 for the trade above, and a loss changes nothing more.
  double balance = store::read_balance(*conn) + (won ? t.count * 1.0 : 0.0);
  write_balance(*conn, balance);
  auto positions = read_positions(*conn);
  std::erase_if(positions, [&](const OpenPosition& p) { return p.ticker == t.ticker; });
  write_positions(*conn, positions);

  struct Day {
    std::int32_t wins, losses;
    double pnl;
  };
  // Today's sums over all categories, read after this trade was added; COALESCE turns the null sum
  // of no rows into 0.
  auto day = store::query_one<Day>(*conn,
                                   "SELECT COALESCE(SUM(wins),0), COALESCE(SUM(losses),0), COALESCE(SUM(pnl),0) FROM "
                                   "daily_stats WHERE date = date('now')",
                                   {}, [](const store::Row& r) { return Day{r.int32(0), r.int32(1), r.real(2)}; });
  publish(events::TradeSettled{t.id, pnl});
  if (day && *day) {
    publish(events::DailyPnlUpdated{format_sql_date(moonwake::now()), (*day)->pnl, (*day)->wins,
                                    (*day)->losses});
  }
  publish(events::BalanceUpdated{balance, store::build_portfolio(*conn).portfolio_value});
}

// Reads no market and proposes nothing: for each name the counts are drawn, 20 to 80 markets and 0
// to 2 finds. "all" stands for the four names listed, and their market counts add up in the
// closing notification.
void Demo::scan(const std::string& scanner) {
  auto writer = state_->db->writer();
  if (!writer) return;
  auto& conn = *writer;
  std::uniform_int_distribution<int> markets(20, 80), found(0, 2);
  std::vector<std::string> names;
  if (scanner == "all") {
    names = {"weather", "political", "nhl", "mlb"};
  } else {
    names = {scanner};
  }
  int total = 0;
  for (const auto& name : names) {
    if (name != "nhl") (void)store::set_state(*conn, name + "_last_run", format_sql_datetime(moonwake::now()));
    int n = markets(rng_);
    total += n;
    publish(events::ScanCompleted{store::parse_category(name), n, found(rng_)});
  }
  publish(events::Notification{NotificationLevel::Success, "Scan Complete",
                               "Simulated " + scanner + " scan looked at " + std::to_string(total) + " markets"});
}

void Demo::close_positions(const std::vector<std::string>* only) {
  auto writer = state_->db->writer();
  if (!writer) return;
  auto& conn = *writer;
  auto positions = read_positions(*conn);
  double balance = store::read_balance(*conn);
  std::uniform_real_distribution<double> u(0.8, 1.1);
  std::vector<OpenPosition> kept;
  for (const auto& p : positions) {
    if (only && std::find(only->begin(), only->end(), p.ticker) == only->end()) {
      kept.push_back(p);
      continue;
    }
    std::int64_t magnitude = p.exposure < 0 ? -p.exposure : p.exposure;
    // A position holds no contract count, so one is assumed for each whole dollar of exposure: 450
    // cents give 4. The minimum of 1 keeps the next line from dividing by zero.
    std::int32_t contracts = static_cast<std::int32_t>(std::max<std::int64_t>(1, magnitude / 100));
    // Those 450 cents are 1.125 a contract; a draw of 0.8 sells at 0.90, and the 4 bring 3.60.
    // Before rounding, a sale returns 80 to 110 percent of the exposure.
    double sell = cents(magnitude / 100.0 / contracts * u(rng_));
    balance += sell * contracts;
    publish(events::PositionClosed{p.ticker, contracts, sell});
  }
  // Positions the request did not name were carried over in kept, so replacing the whole list
  // removes just the sold ones.
  write_positions(*conn, kept);
  write_balance(*conn, balance);
}

}  // namespace moonwake::engine
