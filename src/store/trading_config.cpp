/*
 * Maps a TradingConfig to key and text rows of engine_state and back. One visitor, each_key, pairs
 * the fields with their keys, and the SELECT, the parse and the write all go through it, so a key
 * added there reaches all three. Reading starts from the defaults and overwrites the fields whose
 * text parses, so it has no failure to report. The limits' key stands apart from the visitor and
 * follows the same pattern by hand.
 */
#include "store/trading_config.hpp"

#include <charconv>

#include "shared/text.hpp"
#include "store/engine_state.hpp"
#include "store/rows.hpp"

namespace moonwake::store {

namespace {

// Each key with its field, in the order they are read and written.
template <class F>
void each_key(TradingConfig& c, F&& f) {
  f("min_edge", c.min_edge);
  f("max_position_size", c.max_position_size);
  f("max_daily_exposure", c.max_daily_exposure);
  f("kelly_fraction", c.kelly_fraction);
  f("require_approval", c.require_approval);
  f("enable_yes_trading", c.enable_yes_trading);
  f("daily_stop_loss", c.daily_stop_loss);
  f("min_balance_to_trade", c.min_balance_to_trade);
  CategoryConfig::fields(c.categories, f);
}

// The shortest plain decimal that reads back the same: 60.0 -> "60", 1e-7 -> "0.0000001".
std::string format_double_text(double d) {
  // Fixed notation writes out all the zeros: the largest double takes 309 digits and the smallest
  // about 326 characters, so 400 hold any finite value and ec is not looked at.
  char buf[400];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, ptr);
}

TradingConfig config_from_state(const std::vector<std::pair<std::string, std::string>>& state) {
  TradingConfig c = default_config();
  auto lookup = [&](std::string_view key) -> const std::string* {
    for (const auto& [k, v] : state) {
      if (k == key) return &v;
    }
    return nullptr;
  };
  each_key(c, [&](std::string_view key, auto& field) {
    const std::string* text = lookup(key);
    if (text == nullptr) return;
    using T = std::decay_t<decltype(field)>;
    if constexpr (std::is_same_v<T, bool>) {
      // A stored "1" or "TRUE" gives false, not the default; a bool keeps its default only when
      // the key is absent.
      field = *text == "true";
    } else if constexpr (std::is_same_v<T, double>) {
      if (auto v = parse_double_text(*text)) field = *v;
    } else {
      // Parsed into a local first, so a text that is refused leaves the default in the field.
      if (std::int32_t v = 0; parse_decimal(*text, v) == DecimalText::Ok) field = v;
    }
  });
  return c;
}

std::vector<std::pair<std::string, std::string>> config_to_state(const TradingConfig& config) {
  std::vector<std::pair<std::string, std::string>> out;
  // each_key takes a mutable config because reading assigns through it, so a copy is visited here.
  TradingConfig copy = config;
  each_key(copy, [&](std::string_view key, auto& field) {
    using T = std::decay_t<decltype(field)>;
    if constexpr (std::is_same_v<T, bool>) {
      out.emplace_back(key, field ? "true" : "false");
    } else if constexpr (std::is_same_v<T, double>) {
      out.emplace_back(key, format_double_text(field));
    } else {
      out.emplace_back(key, std::to_string(field));
    }
  });
  return out;
}

}  // namespace

TradingConfig default_config() {
  TradingConfig c;
  c.min_edge = 0.1;
  c.max_position_size = 25;
  c.max_daily_exposure = 60.0;
  c.kelly_fraction = 0.12;
  c.require_approval = false;
  c.enable_yes_trading = true;
  c.daily_stop_loss = 25.0;
  c.min_balance_to_trade = 15.0;
  // The switch defaults live in the category table, not here.
  for (const auto& row : categories::all()) c.categories.set(row.category, row.switch_default);
  return c;
}

TradingConfig read_trading_config(Connection& conn) {
  // Only its own keys: the engine state also holds large documents, and every order's decision
  // reads the configuration afresh.
  static const std::string sql = [] {
    // Built once, on the first call, from the visitor's keys: IN ('min_edge', 'max_position_size',
    // ...).
    std::string text = "SELECT key, value FROM engine_state WHERE key IN (";
    TradingConfig c;
    bool first = true;
    each_key(c, [&](std::string_view key, auto&) {
      text += first ? "'" : ", '";
      text += key;
      text += "'";
      first = false;
    });
    return text + ")";
  }();
  auto rows = query<std::pair<std::string, std::string>>(conn, sql, {},
                                                         [](const Row& r) { return std::make_pair(r.text(0), r.text(1)); });
  // A failed query counts as no rows, so the result is then the defaults throughout.
  return config_from_state(rows ? *rows : std::vector<std::pair<std::string, std::string>>{});
}

// Stops at the first key that fails, with the earlier ones already set; undoing them is up to the
// transaction around it.
Expected<Done, Error> write_trading_config(Connection& conn, const TradingConfig& config) {
  for (const auto& [key, value] : config_to_state(config)) {
    if (auto set = set_state(conn, key, value); !set) return unexpected(set.error());
  }
  return Done{};
}

Expected<Done, Error> save_trading_config(Pool& pool, const TradingConfig& config) {
  return pool.transaction([&](Connection& conn) { return write_trading_config(conn, config); });
}

TradingLimits default_limits() { return TradingLimits{.max_event_exposure = 50.0}; }

TradingLimits read_limits(Connection& conn) {
  TradingLimits limits = default_limits();
  if (auto text = state_value(conn, "max_event_exposure")) {
    if (auto v = parse_double_text(*text)) limits.max_event_exposure = *v;
  }
  return limits;
}

// The key must be spelled as in read_limits, since each_key does not cover it.
Expected<Done, Error> write_limits(Connection& conn, const TradingLimits& limits) {
  if (auto set = set_state(conn, "max_event_exposure", format_double_text(limits.max_event_exposure)); !set) {
    return unexpected(set.error());
  }
  return Done{};
}

Expected<Done, Error> save_limits(Pool& pool, const TradingLimits& limits) {
  return pool.transaction([&](Connection& conn) { return write_limits(conn, limits); });
}

}  // namespace moonwake::store
