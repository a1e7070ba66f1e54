/*
 * Pins the exact JSON text of the response envelope, for success and for failure, and the message
 * that an AppError builds from each payload type listed in the table.
 */
#include "shared/api.hpp"

#include <gtest/gtest.h>

namespace moonwake {
namespace {

// Keys without a value are written as null instead of being left out. A failure's text does not
// depend on the type parameter, so error_envelope gives the same form without one.
TEST(ApiResponse, EnvelopesWriteAllThreeKeysInOrder) {
  EXPECT_EQ(json::to_text(ApiResponse<NoData>::success({})), R"({"ok":true,"data":null,"error":null})");
  EXPECT_EQ(json::to_text(ApiResponse<std::string>::success("Signal approved")),
            R"({"ok":true,"data":"Signal approved","error":null})");
  EXPECT_EQ(json::to_text(ApiResponse<double>::failure("Invalid credentials")),
            R"({"ok":false,"data":null,"error":"Invalid credentials"})");
  EXPECT_EQ(error_envelope("Authentication required"),
            R"({"ok":false,"data":null,"error":"Authentication required"})");
}

TEST(AppError, MessagesCarryTheirPayload) {
  struct Case {
    AppError error;
    std::string message;
  };
  const Case cases[] = {
      {AppError::Unauthorized{}, "Authentication required"},
      {AppError::Forbidden{"admin"}, "Insufficient permissions: admin"},
      {AppError::NotFound{"signal 7"}, "Not found: signal 7"},
      {AppError::Validation{"bad"}, "Validation error: bad"},
      {AppError::RateLimited{30}, "Rate limited \u2014 try again in 30s"},
      {AppError::KalshiApi{"down"}, "Kalshi API error: down"},
      {AppError::Database{"locked"}, "Database error: locked"},
      {AppError::Internal{"oops"}, "Internal error: oops"},
  };
  // The comparison is exact, so the seconds in RateLimited must appear as a plain integer with its
  // unit: 30 gives "30s".
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.message);
}

}  // namespace
}  // namespace moonwake
