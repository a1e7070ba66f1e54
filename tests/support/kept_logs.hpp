// Logs kept for the audit that ends the test run (no secret may appear in any of them).
//
// A test executable that compiles kept_logs.cpp in keeps everything its own process logs, and
// tests that start an engine send its output to kept_log(). Both go to the build's
// test-results/logs folder, which the test run empties first and audits last.
#pragma once

#include <filesystem>
#include <string_view>

namespace moonwake::test {

// A new file for one engine's output, named after the running test and `name`.
std::filesystem::path kept_log(std::string_view name);

}  // namespace moonwake::test
