/*
 * Turns result rows into the service's models in two stages. The read functions copy columns by
 * position into plain row structs and throw RowFailure on a wrong class or an unexpected NULL. The
 * into functions then move the strings out and apply the text rules, which replace unknown words
 * and dates with fallbacks, so one odd value does not lose the row. A separate parser reads
 * decimal text as a double.
 */
#include "store/rows.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "shared/text.hpp"

namespace moonwake::store {

MarketCategory parse_category(std::string_view text) {
  auto c = json::from_word<MarketCategory>(text);
  return c.value_or(MarketCategory::Other);
}

// Case counts: "YES" gives Side::No.
Side parse_side(std::string_view text) { return text == "yes" ? Side::Yes : Side::No; }

SignalStatus parse_signal_status(std::string_view text) {
  return json::from_word<SignalStatus>(text).value_or(SignalStatus::Pending);
}

TradeStatus parse_trade_status(std::string_view text) {
  return json::from_word<TradeStatus>(text).value_or(TradeStatus::Submitted);
}

// NULL stays nullopt, meaning no result is stored, while any other word, even an empty one,
// becomes Unknown.
std::optional<MarketResult> parse_market_result(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  if (*text == "yes") return MarketResult::Yes;
  if (*text == "no") return MarketResult::No;
  return MarketResult::Unknown;
}

UtcTime parse_datetime(std::string_view text) {
  // The two forms differ at the date's end: "T" (RFC 3339) or a space (the store's form).
  if (text.size() > 10) {
    // The size check above makes index 10 valid. "2024-05-01 12:00:00" has its space there and
    // takes the store's form; anything else is tried as RFC 3339.
    auto t = text[10] == ' ' ? parse_sql_datetime(text) : parse_rfc3339(text);
    if (t) return {*t};
  }
  // Also reached by a bare date of ten characters. The value then differs from one read to the
  // next.
  return {now()};
}

// The positions must follow signal_columns and the order of the struct's members. Swapping two
// columns of the same type, such as edge and confidence, would still compile and read without an
// error.
SignalRow SignalRow::read(const Row& r) {
  return {r.text(0),          r.text(1),  r.optional_text(2), r.text(3),  r.text(4),
          r.real(5),          r.real(6),  r.real(7),          r.real(8),  r.optional_text(9),
          r.int32(10),        r.real(11), r.text(12),         r.text(13)};
}

// Follows trade_columns. Only signal_id, pnl, kalshi_order_id and settled_at may be NULL; a NULL
// elsewhere fails the whole statement.
TradeRow TradeRow::read(const Row& r) {
  return {r.int64(0), r.optional_text(1), r.text(2), r.text(3),          r.text(4),  r.int32(5),
          r.real(6),  r.real(7),          r.optional_real(8), r.text(9), r.optional_text(10),
          r.text(11), r.optional_text(12)};
}

// Follows market_columns; prices, volume, open interest and result may be NULL.
MarketRow MarketRow::read(const Row& r) {
  return {r.text(0),           r.text(1),           r.text(2), r.text(3),          r.optional_real(4),
          r.optional_real(5),  r.optional_int64(6), r.optional_int64(7), r.text(8), r.optional_text(9),
          r.text(10)};
}

// SUM over nothing but NULLs is itself NULL, which these getters reject, and a sum of counts
// beyond 32 bits fails as well.
DailyStatsRow DailyStatsRow::read(const Row& r) { return {r.text(0), r.int32(1), r.int32(2), r.real(3), r.int32(4)}; }

MlbGameRow MlbGameRow::read(const Row& r) {
  return {r.int64(0),          r.text(1),          r.text(2),           r.int64(3),          r.int64(4),
          r.optional_int32(5), r.optional_int32(6), r.optional_text(7), r.optional_int64(8), r.optional_int64(9)};
}

TradeSignal into_signal(SignalRow row) {
  TradeSignal s;
  auto id = Uuid::parse(row.id);
  // The random id keeps a signal with a malformed one in the listing, but it cannot be used to
  // find the stored row again.
  s.id = id ? *id : Uuid::random_v4();
  s.ticker = std::move(row.ticker);
  s.market_title = std::move(row.market_title).value_or("");
  s.category = parse_category(row.category);
  s.side = parse_side(row.side);
  s.predicted_prob = row.predicted_prob;
  s.market_price = row.market_price;
  s.edge = row.edge;
  s.confidence = row.confidence;
  s.reasoning = std::move(row.reasoning).value_or("");
  s.suggested_contracts = row.suggested_contracts;
  s.suggested_price = row.suggested_price;
  s.status = parse_signal_status(row.status);
  s.created_at = parse_datetime(row.created_at);
  return s;
}

Trade into_trade(TradeRow row) {
  Trade t;
  t.id = row.id;
  // Unlike a signal's own id, a malformed reference gets no random replacement, which would point
  // to no stored signal.
  if (row.signal_id) t.signal_id = Uuid::parse(*row.signal_id);
  t.ticker = std::move(row.ticker);
  t.category = parse_category(row.category);
  t.side = parse_side(row.side);
  t.count = row.count;
  t.price = row.price;
  t.cost = row.cost;
  // Stays optional, so a trade without a result is distinct from one that broke even at 0.
  t.pnl = row.pnl;
  t.status = parse_trade_status(row.status);
  t.kalshi_order_id = std::move(row.kalshi_order_id);
  t.created_at = parse_datetime(row.created_at);
  // The test matters because parse_datetime answers unreadable text with the current time; a NULL
  // must leave the trade without a settlement time.
  if (row.settled_at) t.settled_at = parse_datetime(*row.settled_at);
  return t;
}

Market into_market(MarketRow row) {
  Market m;
  m.ticker = std::move(row.ticker);
  m.title = std::move(row.title);
  m.series_ticker = std::move(row.series_ticker);
  m.category = parse_category(row.category);
  // A NULL price becomes 0.0, so users of Market cannot tell a missing price from a zero one;
  // volume and open interest behave alike.
  m.yes_price = row.yes_price.value_or(0.0);
  m.no_price = row.no_price.value_or(0.0);
  m.volume = row.volume.value_or(0);
  m.open_interest = row.open_interest.value_or(0);
  m.close_time = parse_datetime(row.close_time);
  m.result = parse_market_result(row.result);
  m.last_updated = parse_datetime(row.last_updated);
  return m;
}

DailyStats into_daily_stats(DailyStatsRow row) {
  return {std::move(row.date), row.wins, row.losses, row.pnl, row.trades, {}};
}

// The sign is taken off by hand, as from_chars refuses a leading "+", and put back at the end:
// "-1.5e2" is parsed as 150 and returned as -150. A second sign, as in "+-5", gives nullopt.
std::optional<double> parse_double_text(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return std::nullopt;
  if (iequals_ascii(body, "inf") || iequals_ascii(body, "infinity")) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (iequals_ascii(body, "nan")) return std::nan("");
  // Only digits, one point and an exponent from here on: from_chars would also take words.
  if (!(std::isdigit(static_cast<unsigned char>(body.front())) || body.front() == '.')) return std::nullopt;
  double value = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // Trailing characters, as in "1.5x" or "12 ", reject the text. This comes before the range check
  // because from_chars sets ptr past the number even when it is out of range.
  if (ptr != body.data() + body.size()) return std::nullopt;
  // "1e400" ends as infinity and "1e-400" as zero; the copy gives strtod the terminating NUL that
  // a string_view lacks.
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range of a double: strtod rounds to infinity or zero as a decimal reader does.
    value = std::strtod(std::string(body).c_str(), nullptr);
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace moonwake::store
