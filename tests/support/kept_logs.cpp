#include "support/kept_logs.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include "shared/log.hpp"

namespace moonwake::test {
namespace {

std::filesystem::path folder() {
#ifdef MOONWAKE_TEST_LOGS
  return MOONWAKE_TEST_LOGS;
#else
  return std::filesystem::temp_directory_path() / "moonwake-test-logs";
#endif
}

// "Suite.Name" of the test running now, or "no-test" outside one.
std::string test_name() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) return "no-test";
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name) {
    if (c == '/') c = '_';  // parameterised tests
  }
  return name;
}

std::filesystem::path new_file(std::string_view what) {
  static std::atomic<int> counter{0};
  std::error_code ec;
  std::filesystem::create_directories(folder(), ec);
  return folder() / (test_name() + "." + std::string(what) + "." + std::to_string(::getpid()) + "-" +
                     std::to_string(counter++) + ".log");
}

// Opens its file on the first line, so tests that log nothing leave no file behind.
class LazyFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  ~LazyFileSink() override {
    if (file_ != nullptr) std::fclose(file_);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (file_ == nullptr) file_ = std::fopen(new_file("in-process").c_str(), "a");
    if (file_ == nullptr) return;
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
  }
  void flush_() override {
    if (file_ != nullptr) std::fflush(file_);
  }

 private:
  std::FILE* file_ = nullptr;
};

// Every line this test process logs, at every level the process writes.
const bool registered = [] {
  log::add_sink(std::make_shared<LazyFileSink>());
  return true;
}();

}  // namespace

std::filesystem::path kept_log(std::string_view name) { return new_file(name); }

}  // namespace moonwake::test
