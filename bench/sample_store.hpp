// The large stores the benchmarks run on, grown by the sample-data generator.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "api/server.hpp"
#include "store/pool.hpp"

namespace moonwake::bench {

// Gives a new store its schema and the sample data of `trades` trades (signals, markets and the
// rest in proportion), saying what it makes and how long it took; a store that already has its
// schema is left as it is, so a grown store can be reused with --store. False, with a message,
// when the store could not be made.
bool prepare_sample_store(store::Connection& conn, int trades);

// A pool over such a store at `path`; null, with a message, when it could not be opened or made.
std::shared_ptr<store::Pool> open_sample_pool(const std::filesystem::path& path, int trades);

// The secret the in-process service below checks tokens with.
inline constexpr const char* service_secret = "bench-secret";

// The engine API service in this process over `pool`, with every route, on a free loopback port,
// accepting tokens signed with service_secret; null, with a message, when it cannot start.
std::unique_ptr<api::Server> start_service(std::shared_ptr<store::Pool> pool, api::ServerOptions options = {});

// Removes a store file with its -wal and -shm files.
void remove_store(const std::filesystem::path& path);

// The store a benchmark runs on: the file named with --store, which is kept; or, when none was
// named, a new file in the temporary folder, removed with its -wal and -shm files at the end.
class StoreFile {
 public:
  StoreFile(std::filesystem::path named, const std::string& benchmark);
  ~StoreFile();
  StoreFile(const StoreFile&) = delete;
  StoreFile& operator=(const StoreFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool scratch_;
};

// A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); -1 when unreadable.
long status_kib(pid_t pid, const std::string& field);

}  // namespace moonwake::bench
