// A store file of the running test's own, in the system's temporary folder, and its removal with
// the journal files SQLite keeps beside it.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "engine/schema.hpp"
#include "store/pool.hpp"

namespace moonwake::test {

// The running test's name as one file name: a parameterised test's "Name/0" becomes "Name-0".
inline std::string test_file_name() {
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::replace(name.begin(), name.end(), '/', '-');
  return name;
}

inline std::filesystem::path scratch_store_path(std::string_view prefix) {
  return std::filesystem::temp_directory_path() /
         (std::string(prefix) + "-" + std::to_string(::getpid()) + "-" + test_file_name() + ".db");
}

inline void remove_store(const std::filesystem::path& file) {
  for (auto suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
}

// A store of the schema in a file of the running test's own, removed with the fixture: as one
// connection (`conn`) or as a pool (`pool`), whichever the test asks for first.
class ScratchStore {
 public:
  explicit ScratchStore(std::string_view prefix) : file(scratch_store_path(prefix)) {}
  ~ScratchStore() {
    connection_.reset();
    pool_.reset();
    remove_store(file);
  }

  store::Connection& conn() {
    if (!connection_) {
      auto c = store::Connection::open(file.string());
      EXPECT_TRUE(c) << (c ? "" : c.error().message);
      connection_ = std::move(*c);
      EXPECT_TRUE(engine::ensure_schema(*connection_));
    }
    return *connection_;
  }
  const std::shared_ptr<store::Pool>& pool() {
    if (!pool_) {
      auto p = store::Pool::open(file.string(), 2);
      EXPECT_TRUE(p) << (p ? "" : p.error().message);
      pool_ = *p;
      EXPECT_TRUE(engine::ensure_schema(*pool_->acquire()));
    }
    return pool_;
  }

  const std::filesystem::path file;

 private:
  std::unique_ptr<store::Connection> connection_;
  std::shared_ptr<store::Pool> pool_;
};

}  // namespace moonwake::test
