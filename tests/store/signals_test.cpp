// The signal listings' windows and the decision statement, on a real SQLite file.
#include "store/signals.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "engine/schema.hpp"
#include "support/scratch_store.hpp"

namespace moonwake::store {
namespace {

// Runs the signal functions on one connection to a scratch store. add writes rows of a chosen
// status and age, and ids and count read back what the listings and approvals made of them.
class Signals : public ::testing::Test {
 protected:
  test::ScratchStore scratch{"moonwake-signals"};
  // Points into scratch, so it must stay declared after it: members are initialised in order of
  // declaration.
  Connection* conn = &scratch.conn();
  // The age is an SQLite time modifier such as "-30 minutes", applied to the database's own clock.
  // Every row suggests 1 contract unless a test changes that afterwards.
  void add(std::string_view id, std::string_view category, std::string_view status, double edge,
           std::string_view age) {
    auto r = execute(*conn,
                     "INSERT INTO trade_signals (id, ticker, category, side, predicted_prob, market_price, edge, "
                     "confidence, suggested_contracts, suggested_price, status, created_at) VALUES (?, 'T', ?, 'yes', "
                     "0.6, 0.5, ?, 0.7, 1, 0.5, ?, datetime('now', ?))",
                     {id, category, edge, status, age});
    ASSERT_TRUE(r) << r.error().message;
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed query
  // is reported and then yields an empty list.
  std::vector<std::string> ids(const SignalWindow& window) {
    auto rows = recent_signals(*conn, window);
    EXPECT_TRUE(rows) << rows.error().message;
    std::vector<std::string> out;
    if (rows) {
      for (const auto& r : *rows) out.push_back(r.id);
    }
    return out;
  }
  // An empty result means that no count is recorded. A failed read also returns empty, but it
  // fails the test as well.
  std::optional<std::int32_t> count(std::string_view id) {
    auto recorded = approved_contracts(*conn, id);
    EXPECT_TRUE(recorded) << recorded.error().message;
    return recorded ? *recorded : std::nullopt;
  }
};

// The rejected and executed rows are recent and have the largest edges, 0.90 and 0.80, so they
// would lead the edge listings if the status filter let them through. The pending row of three
// hours fits only the longer windows.
TEST_F(Signals, WindowsSelectByStatusCategoryAgeAndOrder) {
  add("weather-pending-new", "weather", "pending", 0.10, "-1 minutes");
  add("mlb-pending-older", "mlb", "pending", 0.30, "-30 minutes");
  add("mlb-approved", "mlb", "approved", 0.20, "-10 minutes");
  add("mlb-pending-3h", "mlb", "pending", 0.50, "-3 hours");
  add("weather-rejected", "weather", "rejected", 0.90, "-2 minutes");
  add("weather-executed", "weather", "executed", 0.80, "-2 minutes");
  add("weather-pending-5h", "weather", "pending", 0.40, "-5 hours");

  struct Case {
    const char* name;
    SignalWindow window;
    std::vector<std::string> expected;
  };
  // By age the first case gives 1, 10 and 30 minutes. By edge the third gives 0.50, 0.30 and 0.20,
  // its four hours letting in the row that is three hours old.
  const Case cases[] = {
      {"review: pending and approved of two hours, newest first",
       {.with_approved = true, .category = std::nullopt, .hours = 2, .order = SignalOrder::Newest},
       {"weather-pending-new", "mlb-approved", "mlb-pending-older"}},
      {"active: pending only, largest edge first",
       {.with_approved = false, .category = std::nullopt, .hours = 2, .order = SignalOrder::LargestEdge},
       {"mlb-pending-older", "weather-pending-new"}},
      {"one category over a longer window",
       {.with_approved = true, .category = MarketCategory::Mlb, .hours = 4, .order = SignalOrder::LargestEdge},
       {"mlb-pending-3h", "mlb-pending-older", "mlb-approved"}},
      {"a category with nothing in the window",
       {.with_approved = true, .category = MarketCategory::Nba, .hours = 24, .order = SignalOrder::Newest},
       {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(c.window), c.expected) << c.name;
}

// A decision takes effect only on a pending signal, and the returned count tells the caller
// whether it did: 1 for a change, 0 for none.
TEST_F(Signals, OnlyAPendingSignalIsResolvedAndOnlyOnce) {
  struct Case {
    const char* status;
    SignalStatus decision;
    std::int64_t changed;
  };
  const Case cases[] = {
      {"pending", SignalStatus::Approved, 1}, {"pending", SignalStatus::Rejected, 1},
      {"approved", SignalStatus::Rejected, 0}, {"rejected", SignalStatus::Approved, 0},
      {"executed", SignalStatus::Approved, 0}, {"expired", SignalStatus::Approved, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new id for each case keeps the rows of earlier cases out of the way.
    std::string id = "s" + std::to_string(n++);
    add(id, "weather", c.status, 0.1, "-1 minutes");
    auto changed = resolve_signal(*conn, id, c.decision);
    ASSERT_TRUE(changed) << changed.error().message;
    EXPECT_EQ(*changed, c.changed) << c.status << " -> " << json::word(c.decision);
    auto stored = query_one<std::pair<std::string, bool>>(
        *conn, "SELECT status, resolved_at IS NOT NULL FROM trade_signals WHERE id = ?", {id},
        [](const Row& r) { return std::make_pair(r.text(0), r.int64(1) != 0); });
    ASSERT_TRUE(stored && *stored);
    // A refused decision must leave the row as it was: the old status stays and resolved_at
    // remains NULL.
    EXPECT_EQ((*stored)->first, c.changed ? std::string(json::word(c.decision)) : std::string(c.status));
    EXPECT_EQ((*stored)->second, c.changed == 1);
  }
  // An id that matches nothing is not an error, only a count of 0. The quotes in it are treated as
  // part of the id.
  auto unknown = resolve_signal(*conn, "no-such-id' OR '1'='1", SignalStatus::Approved);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, 0);
}

// A request above zero is capped at the suggestion, so 24 stays 24 and 26 becomes 25. No request,
// zero or a negative number records the full suggestion.
TEST_F(Signals, AnApprovalRecordsTheCountToBuyNeverMoreThanSuggested) {
  // Each signal suggests 25 contracts.
  struct Case {
    std::optional<std::int32_t> requested;
    std::int32_t recorded;
  };
  const Case cases[] = {
      {1, 1}, {24, 24}, {25, 25}, {26, 25}, {40, 25}, {INT32_MAX, 25},
      {std::nullopt, 25}, {0, 25}, {-3, 25}, {INT32_MIN, 25},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string id = "a" + std::to_string(n++);
    add(id, "weather", "pending", 0.1, "-1 minutes");
    // add suggests 1 contract, so the suggestion has to be raised before the approval reads it.
    ASSERT_TRUE(execute(*conn, "UPDATE trade_signals SET suggested_contracts = 25 WHERE id = ?", {id}));
    auto changed = approve_signal(*conn, id, c.requested);
    ASSERT_TRUE(changed) << changed.error().message;
    EXPECT_EQ(*changed, 1);
    EXPECT_EQ(count(id), c.recorded) << (c.requested ? std::to_string(*c.requested) : "none");
  }
}

// Covers approvals that come too late: a second one for the same signal, one after a rejection and
// one for an id that does not exist.
TEST_F(Signals, ASignalNoLongerPendingGetsNoCount) {
  add("first", "weather", "pending", 0.1, "-1 minutes");
  ASSERT_TRUE(approve_signal(*conn, "first", 1));
  add("rejected", "weather", "rejected", 0.1, "-1 minutes");
  struct Case {
    const char* id;
    std::optional<std::int32_t> recorded;
  };
  // The first approval's count stands; a signal decided otherwise, or unknown, has none.
  for (auto [id, recorded] : {Case{"first", 1}, Case{"rejected", std::nullopt}, Case{"unknown", std::nullopt}}) {
    auto changed = approve_signal(*conn, id, 5);
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, 0) << id;
    // Asking for the count of an unknown id succeeds with an empty value, the same answer as for a
    // signal without a count.
    EXPECT_EQ(count(id), recorded) << id;
  }
  // The engine's own approvals record nothing: the suggestion is bought.
  add("auto", "weather", "pending", 0.1, "-1 minutes");
  ASSERT_TRUE(resolve_signal(*conn, "auto", SignalStatus::Approved));
  EXPECT_EQ(count("auto"), std::nullopt);
}

}  // namespace
}  // namespace moonwake::store
