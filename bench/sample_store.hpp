// The large stores the benchmarks run on, grown by the sample-data generator.
#pragma once

#include "store/pool.hpp"

namespace moonwake::bench {

// Gives a new store its schema and the sample data of `trades` trades (signals, markets and the
// rest in proportion), saying what it makes and how long it took; a store that already has its
// schema is left as it is, so a grown store can be reused with --store. False, with a message,
// when the store could not be made.
bool prepare_sample_store(store::Connection& conn, int trades);

}  // namespace moonwake::bench
