// The large stores the benchmarks run on, grown by the sample-data generator.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "store/pool.hpp"

namespace moonwake::bench {

// Gives a new store its schema and the sample data of `trades` trades (signals, markets and the
// rest in proportion), saying what it makes and how long it took; a store that already has its
// schema is left as it is, so a grown store can be reused with --store. False, with a message,
// when the store could not be made.
bool prepare_sample_store(store::Connection& conn, int trades);

// A pool over such a store at `path`; null, with a message, when it could not be opened or made.
std::shared_ptr<store::Pool> open_sample_pool(const std::filesystem::path& path, int trades);

// A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); -1 when unreadable.
long status_kib(pid_t pid, const std::string& field);

}  // namespace moonwake::bench
