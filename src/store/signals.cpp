#include "store/signals.hpp"

#include <array>

namespace moonwake::store {

namespace {

constexpr std::size_t slot(bool by_category, SignalOrder order) {
  return (by_category ? 2 : 0) + (order == SignalOrder::LargestEdge ? 1 : 0);
}

// The statement of a window's shape, built once: the status pair, the age (a modifier of
// datetime('now')) and the category are bound; only the order is part of the text.
const std::string& statement(bool by_category, SignalOrder order) {
  static const std::array<std::string, 4> all = [] {
    const std::string select = "SELECT " + std::string(signal_columns) +
                               " FROM trade_signals WHERE status IN (?, ?) AND created_at > datetime('now', ?)";
    std::array<std::string, 4> out;
    for (bool category : {false, true}) {
      for (SignalOrder o : {SignalOrder::Newest, SignalOrder::LargestEdge}) {
        out[slot(category, o)] = select + (category ? " AND category = ?" : "") +
                                 (o == SignalOrder::LargestEdge ? " ORDER BY edge DESC" : " ORDER BY created_at DESC");
      }
    }
    return out;
  }();
  return all[slot(by_category, order)];
}

}  // namespace

Expected<std::vector<SignalRow>, Error> recent_signals(Connection& conn, const SignalWindow& window) {
  const std::string& sql = statement(window.category.has_value(), window.order);
  std::string_view second = json::word(window.with_approved ? SignalStatus::Approved : SignalStatus::Pending);
  std::string age = "-" + std::to_string(window.hours) + " hours";
  if (window.category) {
    return query<SignalRow>(conn, sql, {json::word(SignalStatus::Pending), second, age, json::word(*window.category)},
                            SignalRow::read);
  }
  return query<SignalRow>(conn, sql, {json::word(SignalStatus::Pending), second, age}, SignalRow::read);
}

Expected<std::optional<std::string>, Error> newest_signal_time(Connection& conn, MarketCategory category) {
  return query_one<std::string>(conn,
                                "SELECT created_at FROM trade_signals WHERE category = ? ORDER BY created_at DESC LIMIT 1",
                                {json::word(category)}, [](const Row& r) { return r.text(0); });
}

Expected<std::int64_t, Error> resolve_signal(Connection& conn, std::string_view id, SignalStatus decision) {
  return move_signal(conn, id, SignalStatus::Pending, decision);
}

Expected<std::int64_t, Error> approve_signal(Connection& conn, std::string_view id,
                                             std::optional<std::int32_t> requested) {
  auto changed = resolve_signal(conn, id, SignalStatus::Approved);
  if (!changed || *changed == 0) return changed;
  Bind count = requested ? Bind{std::int64_t{*requested}} : Bind{nullptr};
  auto recorded = execute(conn,
                          "INSERT OR REPLACE INTO moonwake_approvals (signal_id, contracts, approved_at) SELECT id, "
                          "CASE WHEN ?1 BETWEEN 1 AND suggested_contracts THEN ?1 ELSE suggested_contracts END, "
                          "datetime('now') FROM trade_signals WHERE id = ?2",
                          {count, id});
  if (!recorded) return unexpected(recorded.error());
  return changed;
}

Expected<std::optional<std::int32_t>, Error> approved_contracts(Connection& conn, std::string_view signal_id) {
  return query_one<std::int32_t>(conn, "SELECT contracts FROM moonwake_approvals WHERE signal_id = ?", {signal_id},
                                 [](const Row& r) { return r.int32(0); });
}

Expected<std::int64_t, Error> move_signal(Connection& conn, std::string_view id, SignalStatus from, SignalStatus to) {
  return execute(conn,
                 "UPDATE trade_signals SET status = ?, resolved_at = datetime('now') WHERE id = ? AND status = ?",
                 {json::word(to), id, json::word(from)});
}

Expected<std::vector<std::string>, Error> approved_signal_ids(Connection& conn) {
  return query<std::string>(conn, "SELECT id FROM trade_signals WHERE status = 'approved' ORDER BY created_at", {},
                            [](const Row& r) { return r.text(0); });
}

Expected<Done, Error> insert_signal(Connection& conn, const TradeSignal& s) {
  auto inserted = execute(
      conn,
      "INSERT INTO trade_signals (id, ticker, market_title, category, side, predicted_prob, market_price, edge, "
      "confidence, reasoning, suggested_contracts, suggested_price, status, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
      "?, ?, ?, ?, ?, datetime('now'))",
      {s.id.to_string(), s.ticker, s.market_title, json::word(s.category), json::word(s.side), s.predicted_prob,
       s.market_price, s.edge, s.confidence, s.reasoning, std::int64_t{s.suggested_contracts}, s.suggested_price,
       json::word(s.status)});
  if (!inserted) return unexpected(inserted.error());
  return Done{};
}

Expected<std::vector<std::string>, Error> open_signal_keys(Connection& conn) {
  return query<std::string>(conn,
                            "SELECT ticker || '|' || side FROM trade_signals WHERE status IN ('pending', 'approved')",
                            {}, [](const Row& r) { return r.text(0); });
}

Expected<std::vector<std::string>, Error> expire_pending_signals(Connection& conn, MarketCategory category,
                                                                 const std::vector<std::string>& open_tickers,
                                                                 std::string_view cutoff) {
  // The open tickers go in as one JSON array, so the statement's text never depends on them.
  std::string list;
  json::Writer w(list);
  w.begin_array();
  for (const auto& t : open_tickers) w.string(t);
  w.end_array();
  return query<std::string>(conn,
                            "UPDATE trade_signals SET status = 'expired', resolved_at = datetime('now') WHERE status = "
                            "'pending' AND category = ? AND (created_at < ? OR ticker NOT IN (SELECT value FROM "
                            "json_each(?))) RETURNING id",
                            {json::word(category), cutoff, list}, [](const Row& r) { return r.text(0); });
}

Expected<std::vector<std::string>, Error> expire_signals_before(Connection& conn, std::string_view cutoff) {
  return query<std::string>(conn,
                            "UPDATE trade_signals SET status = 'expired', resolved_at = datetime('now') WHERE status = "
                            "'pending' AND created_at < ? RETURNING id",
                            {cutoff}, [](const Row& r) { return r.text(0); });
}

Expected<std::optional<SignalRow>, Error> signal_by_id(Connection& conn, std::string_view id) {
  static const std::string sql = "SELECT " + std::string(signal_columns) + " FROM trade_signals WHERE id = ?";
  return query_one<SignalRow>(conn, sql, {id}, SignalRow::read);
}

}  // namespace moonwake::store
