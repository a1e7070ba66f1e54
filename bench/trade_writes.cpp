// The engine's two trade writes, an insert and a settlement, with and without the triggers that
// keep the portfolio summary. Goal: each write with the triggers within 1.2 x its time without.
//   bench_trade_writes [--trades N] [--writes N] [--rounds N] [--store PATH]
// Three copies of one store are written side by side, each write going to all three in turn (the
// order turning with each write), so that whatever the machine does at that moment falls on all
// alike: the store with the summary; the same store without it; and the store as stores were
// before it (no summary, but the index on (status, pnl, settled_at) that the aggregate needed).
// Each write is its own transaction, as the engine commits them. A round times inserts, each
// trade settled 100 inserts later (a recent trade, above the summary's horizon); then inserts as
// many trades, pushes them below the horizon with a window's worth of further inserts, and times
// their settlements (older trades, whose settlement updates the summary). The benchmark's own
// trades are removed at the end, and the two copies deleted.
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
  std::vector<double> insert_us, settle_us, settle_old_us;
};

// One of the three stores.
struct Way {
  explicit Way(const char* n) : name(n) {}
  const char* name;
  std::unique_ptr<store::Connection> conn;
  Times times;
  std::vector<std::int64_t> recent, old;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}
double mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

// One write, timed into `into` when it is given.
bool write(store::Connection& conn, std::string_view sql, std::initializer_list<store::Bind> binds,
           std::vector<double>* into) {
  auto t0 = Clock::now();
  auto r = store::execute(conn, sql, binds);
  if (into) into->push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  if (!r) std::fprintf(stderr, "%s: %s\n", std::string(sql).c_str(), r.error().message.c_str());
  return bool(r);
}
bool insert(store::Connection& conn, int i, std::vector<std::int64_t>& ids, std::vector<double>* into) {
  if (!write(conn, insert_sql, {std::int64_t{1 + i % 20}, 0.42 * (1 + i % 20)}, into)) return false;
  ids.push_back(sqlite3_last_insert_rowid(conn.handle()));
  return true;
}
bool settle(store::Connection& conn, int i, std::int64_t id, std::vector<double>* into) {
  return write(conn, settle_sql, {(i % 3 == 0 ? -1.0 : 1.0) * 0.58 * (1 + i % 20), id}, into);
}

// Does `step` for each way, the order turning with `i`.
bool each_way(std::array<Way, 3>& ways, int i, const std::function<bool(Way&)>& step) {
  for (std::size_t k = 0; k < ways.size(); ++k) {
    if (!step(ways[(static_cast<std::size_t>(i) + k) % ways.size()])) return false;
  }
  return true;
}

bool run_round(std::array<Way, 3>& ways, int writes) {
  for (auto& w : ways) {
    w.recent.clear();
    w.old.clear();
  }
  // A few untimed writes first, so that each store's pages are in memory.
  for (int i = 0; i < 200; ++i) {
    if (!each_way(ways, i, [&](Way& w) { return insert(*w.conn, i, w.old, nullptr) && settle(*w.conn, i, w.old.back(), nullptr); })) {
      return false;
    }
  }
  constexpr int lag = 100;
  for (int i = 0; i < writes + lag; ++i) {
    bool ok = each_way(ways, i, [&](Way& w) {
      if (i < writes && !insert(*w.conn, i, w.recent, &w.times.insert_us)) return false;
      return i < lag || settle(*w.conn, i - lag, w.recent[static_cast<std::size_t>(i - lag)], &w.times.settle_us);
    });
    if (!ok) return false;
  }
  for (auto& w : ways) w.old.clear();
  for (int i = 0; i < writes; ++i) {
    if (!each_way(ways, i, [&](Way& w) { return insert(*w.conn, i, w.old, nullptr); })) return false;
  }
  std::vector<std::int64_t> filler;
  for (std::int64_t i = 0; i <= store::SummaryWindow{}.fold_at; ++i) {
    if (!each_way(ways, 0, [&](Way& w) { return insert(*w.conn, static_cast<int>(i), filler, nullptr); })) return false;
  }
  for (int i = 0; i < writes; ++i) {
    bool ok = each_way(ways, i, [&](Way& w) {
      return settle(*w.conn, i, w.old[static_cast<std::size_t>(i)], &w.times.settle_old_us);
    });
    if (!ok) return false;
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
  const bench::StoreFile store(store_path, "writes");
  std::array<Way, 3> ways{Way{"with the summary"}, Way{"without triggers"}, Way{"as before (index, no triggers)"}};
  auto open = [](const std::filesystem::path& p) -> std::unique_ptr<store::Connection> {
    auto conn = store::Connection::open(p.string());
    if (!conn) {
      std::fprintf(stderr, "cannot open %s: %s\n", p.c_str(), conn.error().message.c_str());
      return nullptr;
    }
    return std::move(*conn);
  };
  ways[0].conn = open(store.path());
  if (!ways[0].conn || !bench::prepare_sample_store(*ways[0].conn, trades)) return 1;
  store::Connection& c = *ways[0].conn;
  auto has = store::has_portfolio_summary(c);
  if (!has || !*has) {
    std::fprintf(stderr, "the store has no portfolio summary\n");
    return 1;
  }
  if (!exec(c, "PRAGMA wal_checkpoint(TRUNCATE)")) return 1;

  // The two copies, made from the checkpointed file.
  const std::filesystem::path copies[] = {store.path().string() + "-without.db", store.path().string() + "-before.db"};
  for (std::size_t k = 0; k < 2; ++k) {
    bench::remove_store(copies[k]);
    std::filesystem::copy_file(store.path(), copies[k]);
    ways[k + 1].conn = open(copies[k]);
    if (!ways[k + 1].conn) return 1;
    if (!exec(*ways[k + 1].conn, "BEGIN IMMEDIATE;" + std::string(store::drop_portfolio_summary_sql) + "COMMIT;")) {
      return 1;
    }
  }
  if (!exec(*ways[2].conn, "CREATE INDEX trades_status_pnl_settled ON trades (status, pnl, settled_at)")) return 1;
  for (auto& w : ways) {
    if (!exec(*w.conn, "PRAGMA wal_checkpoint(TRUNCATE)")) return 1;
  }

  auto count = store::query_one<std::int64_t>(c, "SELECT COUNT(*) FROM trades", {},
                                              [](const store::Row& r) { return r.int64(0); });
  std::printf("store: %lld trades; %d inserts, %d settlements of recent and %d of older trades a round, %d rounds, "
              "each write to the three stores in turn\n",
              static_cast<long long>(count && *count ? **count : 0), writes, writes, writes, rounds);
  for (int round = 0; round < rounds; ++round) {
    if (!run_round(ways, writes)) return 1;
  }
  (void)store::execute(c, "DELETE FROM trades WHERE ticker = 'BENCH-WRITE'");
  auto summary = store::portfolio_statistics(c);
  auto aggregate = store::aggregate_portfolio_statistics(c);

  std::printf("\n| write | store | median us | mean us | p99 us | with summary / this (medians) |\n");
  std::printf("|---|---|---|---|---|---|\n");
  bool all_met = true;
  struct Kind {
    const char* name;
    std::vector<double> Times::*times;
    bool goal;
  };
  for (const Kind& k : {Kind{"insert", &Times::insert_us, true}, Kind{"settle a recent trade", &Times::settle_us, true},
                        Kind{"settle an older trade", &Times::settle_old_us, false}}) {
    const auto& with = ways[0].times.*k.times;
    for (std::size_t n = 0; n < ways.size(); ++n) {
      const auto& x = ways[n].times.*k.times;
      double ratio = median(with) / median(x);
      bool goal = k.goal && n == 1;
      if (goal) all_met = all_met && ratio <= 1.2;
      std::printf("| %s | %s | %.1f | %.1f | %.1f | %.2f%s |\n", k.name, ways[n].name, median(x), mean(x),
                  percentile(x, 0.99), ratio, goal ? (ratio <= 1.2 ? " (goal met)" : " (goal MISSED)") : "");
    }
  }
  std::printf("\nafterwards, summary / aggregate: total %lld / %lld, wins %lld / %lld, losses %lld / %lld, "
              "total_pnl %.6f / %.6f, daily_pnl %.6f / %.6f\n",
              static_cast<long long>(summary.total), static_cast<long long>(aggregate.total),
              static_cast<long long>(summary.wins), static_cast<long long>(aggregate.wins),
              static_cast<long long>(summary.losses), static_cast<long long>(aggregate.losses), summary.total_pnl,
              aggregate.total_pnl, summary.daily_pnl, aggregate.daily_pnl);
  for (auto& w : ways) w.conn.reset();
  for (const auto& p : copies) bench::remove_store(p);
  return all_met ? 0 : 3;
}
