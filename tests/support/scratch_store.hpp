// A store file of the running test's own, in the system's temporary folder, and its removal with
// the journal files SQLite keeps beside it.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace moonwake::test {

inline std::filesystem::path scratch_store_path(std::string_view prefix) {
  return std::filesystem::temp_directory_path() /
         (std::string(prefix) + "-" + std::to_string(::getpid()) + "-" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db");
}

inline void remove_store(const std::filesystem::path& file) {
  for (auto suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
}

}  // namespace moonwake::test
