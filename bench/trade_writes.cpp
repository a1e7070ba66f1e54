// The engine's two trade writes, an insert and a settlement, with and without the triggers that
// keep the portfolio summary. Goal: each write with the triggers within 1.2 x its time without.
//   bench_trade_writes [--trades N] [--writes N] [--rounds N] [--store PATH]
// Each write is its own transaction, as the engine commits them. Each round runs three ways in
// turn so that drift of the machine falls on all alike: with the summary; without it (the same
// store with the summary dropped); and as stores were before it (no summary, but the index on
// (status, pnl, settled_at) that the aggregate needed). The summary is then added back with its
// fill. The benchmark's own trades are removed at the end.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/schema.hpp"
#include "sample_store.hpp"
#include "store/pool.hpp"
#include "store/portfolio.hpp"
#include "store/query.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace moonwake;

constexpr std::string_view insert_sql =
    "INSERT INTO trades (signal_id, ticker, category, side, count, price, cost, pnl, status, kalshi_order_id, "
    "created_at, settled_at) VALUES (NULL, 'BENCH-WRITE', 'weather', 'yes', ?, 0.42, ?, NULL, 'executed', NULL, "
    "datetime('now'), NULL)";
constexpr std::string_view settle_sql =
    "UPDATE trades SET status = 'settled', pnl = ?, settled_at = datetime('now') WHERE id = ?";

struct Times {
  std::vector<double> insert_us, settle_us;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

bool run_round(store::Connection& conn, int writes, Times& into) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < writes; ++i) {
    auto t0 = Clock::now();
    auto r = store::execute(conn, insert_sql, {std::int64_t{1 + i % 20}, 0.42 * (1 + i % 20)});
    into.insert_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (!r) {
      std::fprintf(stderr, "insert failed: %s\n", r.error().message.c_str());
      return false;
    }
    ids.push_back(sqlite3_last_insert_rowid(conn.handle()));
  }
  for (int i = 0; i < writes; ++i) {
    double pnl = (i % 3 == 0 ? -1.0 : 1.0) * 0.58 * (1 + i % 20);
    auto t0 = Clock::now();
    auto r = store::execute(conn, settle_sql, {pnl, ids[static_cast<std::size_t>(i)]});
    into.settle_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (!r) {
      std::fprintf(stderr, "settle failed: %s\n", r.error().message.c_str());
      return false;
    }
  }
  return true;
}

bool exec(store::Connection& conn, const std::string& sql) {
  auto r = conn.exec(sql);
  if (!r) std::fprintf(stderr, "%s: %s\n", sql.c_str(), r.error().message.c_str());
  return bool(r);
}

}  // namespace

int main(int argc, char** argv) {
  int trades = 1000000, writes = 2000, rounds = 3;
  std::filesystem::path store_path;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--trades") trades = std::stoi(argv[i + 1]);
    if (a == "--writes") writes = std::stoi(argv[i + 1]);
    if (a == "--rounds") rounds = std::stoi(argv[i + 1]);
    if (a == "--store") store_path = argv[i + 1];
  }
  bool scratch = store_path.empty();
  if (scratch) {
    store_path = std::filesystem::temp_directory_path() / ("moonwake-bench-writes-" + std::to_string(::getpid()) + ".db");
  }
  auto conn = store::Connection::open(store_path.string());
  if (!conn) {
    std::fprintf(stderr, "cannot open %s: %s\n", store_path.c_str(), conn.error().message.c_str());
    return 1;
  }
  store::Connection& c = **conn;
  if (!bench::prepare_sample_store(c, trades)) return 1;
  auto has = store::has_portfolio_summary(c);
  if (!has || !*has) {
    std::fprintf(stderr, "the store has no portfolio summary\n");
    return 1;
  }
  auto count = store::query_one<std::int64_t>(c, "SELECT COUNT(*) FROM trades", {},
                                              [](const store::Row& r) { return r.int64(0); });
  std::printf("store: %lld trades; %d inserts and %d settlements a round, %d rounds each way\n",
              static_cast<long long>(count && *count ? **count : 0), writes, writes, rounds);

  Times with, without, before;
  for (int round = 0; round < rounds; ++round) {
    if (!run_round(c, writes, with)) return 1;
    if (!exec(c, "BEGIN IMMEDIATE;" + std::string(store::drop_portfolio_summary_sql) + "COMMIT;")) return 1;
    if (!run_round(c, writes, without)) return 1;
    if (!exec(c, "CREATE INDEX trades_status_pnl_settled ON trades (status, pnl, settled_at)")) return 1;
    if (!run_round(c, writes, before)) return 1;
    auto t0 = Clock::now();
    (void)engine::ensure_schema(c);
    has = store::has_portfolio_summary(c);
    if (!has || !*has) {
      std::fprintf(stderr, "the summary was not added back\n");
      return 1;
    }
    std::printf("round %d: summary added back and filled in %.0f ms\n", round + 1,
                std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  (void)store::execute(c, "DELETE FROM trades WHERE ticker = 'BENCH-WRITE'");
  auto summary = store::portfolio_statistics(c);
  auto aggregate = store::aggregate_portfolio_statistics(c);

  std::printf("\n| write | store | median us | p99 us | with summary / this |\n");
  std::printf("|---|---|---|---|---|\n");
  bool all_met = true;
  auto line = [&](const char* name, const char* store, const std::vector<double>& w, const std::vector<double>& x,
                  bool goal) {
    double ratio = median(w) / median(x);
    if (goal) all_met = all_met && ratio <= 1.2;
    std::printf("| %s | %s | %.1f | %.1f | %.2f%s |\n", name, store, median(x), percentile(x, 0.99), ratio,
                goal ? (ratio <= 1.2 ? " (goal met)" : " (goal MISSED)") : "");
  };
  line("insert", "with the summary", with.insert_us, with.insert_us, false);
  line("insert", "without triggers", with.insert_us, without.insert_us, true);
  line("insert", "as before (index, no triggers)", with.insert_us, before.insert_us, false);
  line("settle", "with the summary", with.settle_us, with.settle_us, false);
  line("settle", "without triggers", with.settle_us, without.settle_us, true);
  line("settle", "as before (index, no triggers)", with.settle_us, before.settle_us, false);
  std::printf("\nafterwards, summary / aggregate: total %lld / %lld, wins %lld / %lld, losses %lld / %lld, "
              "total_pnl %.6f / %.6f, daily_pnl %.6f / %.6f\n",
              static_cast<long long>(summary.total), static_cast<long long>(aggregate.total),
              static_cast<long long>(summary.wins), static_cast<long long>(aggregate.wins),
              static_cast<long long>(summary.losses), static_cast<long long>(aggregate.losses), summary.total_pnl,
              aggregate.total_pnl, summary.daily_pnl, aggregate.daily_pnl);
  conn->reset();
  if (scratch) {
    for (auto suffix : {"", "-wal", "-shm"}) std::filesystem::remove(store_path.string() + suffix);
  }
  return all_met ? 0 : 3;
}
