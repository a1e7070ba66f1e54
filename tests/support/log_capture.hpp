// What this process logs while a test runs: one sink for the whole process, emptied when a
// capture begins. Lines read "<level> <message>".
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "shared/log.hpp"

namespace moonwake::test {

class LogCapture {
 public:
  LogCapture() { sink().clear(); }

  std::string text() const { return sink().text(); }

  // How many times `part` occurs in what was logged.
  std::size_t count(const std::string& part) const {
    const std::string t = text();
    std::size_t n = 0;
    for (auto pos = t.find(part); pos != std::string::npos; pos = t.find(part, pos + 1)) ++n;
    return n;
  }

  // The lines that contain `part`.
  std::vector<std::string> containing(const std::string& part) const {
    std::vector<std::string> out;
    std::istringstream lines(text());
    for (std::string line; std::getline(lines, line);) {
      if (line.find(part) != std::string::npos) out.push_back(line);
    }
    return out;
  }

 private:
  // Written and read under the sink's own lock, so a test may read while the service logs.
  class Sink : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::string text() {
      std::lock_guard lock(mutex_);
      return text_;
    }
    void clear() {
      std::lock_guard lock(mutex_);
      text_.clear();
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      spdlog::memory_buf_t line;
      formatter_->format(msg, line);
      text_.append(line.data(), line.size());
    }
    void flush_() override {}

   private:
    std::string text_;
  };

  static Sink& sink() {
    static std::shared_ptr<Sink> s = [] {
      auto made = std::make_shared<Sink>();
      made->set_pattern("%l %v");
      log::add_sink(made);
      return made;
    }();
    return *s;
  }
};

}  // namespace moonwake::test
