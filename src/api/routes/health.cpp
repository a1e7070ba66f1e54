/*
 * Answers two public GET routes from constant JSON strings, without touching the service's state
 * or the request.
 */
#include "api/routes/health.hpp"

#include "shared/json.hpp"
#include "shared/version.hpp"

namespace moonwake::api::health {

namespace {

// Both bodies are constant: built once, keys in alphabetical order.
const std::string& health_body() {
  // The lambda runs once, on the first request, and later calls return a reference to the same
  // string. New fields must be placed by hand to keep the key order.
  static const std::string body = [] {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.field("status", "ok");
    w.field("version", product_version);
    w.end_object();
    return out;
  }();
  return body;
}

const std::string& version_body() {
  static const std::string body = [] {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.field("api_version", "v1");
    w.field("codename", "Moonwake");
    w.field("version", product_version);
    w.end_object();
    return out;
  }();
  return body;
}

}  // namespace

// With nothing to wait for after the first build, both handlers can be marked Runs::Inline.
Router router() {
  return {
      {Method::Get, "/health", Token::Public, Body::None,
       [](const ApiState&, const Request&) { return json_reply(health_body()); }, Runs::Inline},
      {Method::Get, "/api/v1/version", Token::Public, Body::None,
       [](const ApiState&, const Request&) { return json_reply(version_body()); }, Runs::Inline},
  };
}

}  // namespace moonwake::api::health
