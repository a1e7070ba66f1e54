// The envelope of every REST reply and the shared error enumeration.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "shared/json.hpp"

namespace moonwake {

// Success with nothing to carry writes `data` as null.
struct NoData {};
inline void write_value(json::Writer& w, NoData) { w.null(); }

template <class T>
struct ApiResponse {
  bool ok = false;
  std::optional<T> data;
  std::optional<std::string> error;

  static ApiResponse success(T value) { return {true, std::move(value), std::nullopt}; }
  static ApiResponse failure(std::string message) { return {false, std::nullopt, std::move(message)}; }
};

template <class T>
void write_value(json::Writer& w, const ApiResponse<T>& r) {
  w.begin_object();
  w.field("ok", r.ok);
  w.field("data", r.data);
  w.field("error", r.error);
  w.end_object();
}

// The envelope of a failure, whatever the route's data type would have been.
std::string error_envelope(std::string_view message);

class AppError {
 public:
  struct Unauthorized {};
  struct Forbidden { std::string detail; };
  struct NotFound { std::string detail; };
  struct Validation { std::string detail; };
  struct RateLimited { std::uint64_t retry_after_secs; };
  struct KalshiApi { std::string detail; };
  struct Database { std::string detail; };
  struct Internal { std::string detail; };
  using Kind = std::variant<Unauthorized, Forbidden, NotFound, Validation, RateLimited, KalshiApi, Database, Internal>;

  template <class V>
    requires std::is_constructible_v<Kind, V>
  AppError(V v) : kind_(std::move(v)) {}
  const Kind& kind() const { return kind_; }
  std::string message() const;

 private:
  Kind kind_;
};

}  // namespace moonwake
