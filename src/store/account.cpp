/*
 * Keeps the account snapshot as text under two engine_state keys, the balance as formatted dollars
 * and the positions as one JSON array. A write replaces the whole value, so positions absent from
 * the new list disappear.
 */
#include "store/account.hpp"

#include "shared/json.hpp"
#include "store/engine_state.hpp"
#include "store/rows.hpp"

namespace moonwake::store {

namespace {

// Cents, rounded to the nearest (the exchange's sub-cent amounts are below what the screens show).
std::int64_t cents(Dollars d) {
  // Integer division drops the remainder, so half a cent is first added away from zero: 1.5 cents
  // gives 2 and -1.5 gives -2.
  std::int64_t unit = Dollars::per_dollar / 100;
  return (d.micros >= 0 ? d.micros + unit / 2 : d.micros - unit / 2) / unit;
}

}  // namespace

double read_balance(Connection& conn) {
  auto text = state_value(conn, "balance");
  return text ? parse_double_text(*text).value_or(0.0) : 0.0;
}

Expected<std::int64_t, Error> write_balance(Connection& conn, Dollars balance) {
  return set_state(conn, "balance", format_dollars(balance));
}

Expected<std::int64_t, Error> write_positions(Connection& conn, const std::vector<AccountPosition>& positions) {
  std::string text;
  json::Writer w(text);
  w.begin_array();
  for (const auto& p : positions) {
    std::int64_t sign = p.position.hundredths < 0 ? -1 : 1;
    w.begin_object();
    w.field("ticker", p.ticker);
    w.key("position");
    w.raw(format_contracts(p.position));
    w.field("market_exposure", sign * cents(p.exposure));
    w.field("total_traded", cents(p.traded));
    w.end_object();
  }
  w.end_array();
  return set_state(conn, "positions", text);
}

}  // namespace moonwake::store
