// Where a reading of the exchange's history resumes: a point in Unix seconds kept in the engine
// state, and the exchange's times read as such.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shared/time.hpp"
#include "store/engine_state.hpp"
#include "store/pool.hpp"
#include "store/rows.hpp"

namespace moonwake::engine::trading {

inline std::optional<std::int64_t> unix_seconds(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto t = parse_rfc3339(*text);
  if (!t) return std::nullopt;
  return std::chrono::floor<std::chrono::seconds>(*t).time_since_epoch().count();
}

// A resume point kept in the engine state, in Unix seconds.
inline std::optional<std::int64_t> stored_seconds(store::Pool& pool, std::string_view key) {
  auto text = store::state_value(*pool.acquire(), key);
  if (!text) return std::nullopt;
  auto n = store::parse_double_text(*text);
  if (!n) return std::nullopt;
  return static_cast<std::int64_t>(*n);
}

}  // namespace moonwake::engine::trading
