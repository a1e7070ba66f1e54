#include "store/signals.hpp"

#include "store/query.hpp"

namespace moonwake::store {

Expected<std::int64_t, Error> decide_signal(Connection& conn, std::string_view id, SignalStatus decision) {
  if (decision == SignalStatus::Approved) {
    return execute(conn,
                   "UPDATE trade_signals SET status = 'approved', resolved_at = datetime('now') WHERE id = ? AND "
                   "status = 'pending'",
                   {id});
  }
  return execute(conn,
                 "UPDATE trade_signals SET status = 'rejected', resolved_at = datetime('now') WHERE id = ? AND "
                 "status = 'pending'",
                 {id});
}

}  // namespace moonwake::store
