/*
 * Turns failures into text: one function wraps a message in a failed reply envelope, the other
 * picks a sentence for whichever case an AppError holds.
 */
#include "shared/api.hpp"

namespace moonwake {

std::string error_envelope(std::string_view message) {
  return json::to_text(ApiResponse<NoData>::failure(std::string(message)));
}

std::string AppError::message() const {
  // One overload per alternative of Kind and no generic fallback, so a new alternative without a
  // sentence here fails to compile at std::visit.
  struct Text {
    std::string operator()(const Unauthorized&) const { return "Authentication required"; }
    std::string operator()(const Forbidden& e) const { return "Insufficient permissions: " + e.detail; }
    std::string operator()(const NotFound& e) const { return "Not found: " + e.detail; }
    std::string operator()(const Validation& e) const { return "Validation error: " + e.detail; }
    std::string operator()(const RateLimited& e) const {
      // With retry_after_secs at 30 the text ends in "try again in 30s".
      return "Rate limited \u2014 try again in " + std::to_string(e.retry_after_secs) + "s";
    }
    std::string operator()(const KalshiApi& e) const { return "Kalshi API error: " + e.detail; }
    std::string operator()(const Database& e) const { return "Database error: " + e.detail; }
    std::string operator()(const Internal& e) const { return "Internal error: " + e.detail; }
  };
  return std::visit(Text{}, kind_);
}

}  // namespace moonwake
