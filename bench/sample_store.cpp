#include "sample_store.hpp"

#include <chrono>
#include <cstdio>

#include "engine/sample_data.hpp"
#include "engine/schema.hpp"

namespace moonwake::bench {

bool prepare_sample_store(store::Connection& conn, int trades) {
  auto created = engine::ensure_schema(conn);
  if (!created) {
    std::fprintf(stderr, "cannot create the store: %s\n", created.error().message.c_str());
    return false;
  }
  if (!*created) return true;
  auto sizes = engine::sample::proportional(trades);
  std::printf("generating a store: %d trades, %d signals, %d markets, %d days, %d posts\n", sizes.trades,
              sizes.signals, sizes.markets, sizes.history_days, sizes.posts);
  auto t0 = std::chrono::steady_clock::now();
  if (auto filled = engine::sample::Generator(42).fill(conn, sizes); !filled) {
    std::fprintf(stderr, "generating failed: %s\n", filled.error().message.c_str());
    return false;
  }
  (void)conn.exec("ANALYZE; PRAGMA wal_checkpoint(TRUNCATE);");
  std::printf("generated in %.1f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  return true;
}

}  // namespace moonwake::bench
