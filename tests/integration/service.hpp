// The real service on a scratch store and a free port, for route tests over sockets.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "auth/auth.hpp"
#include "api/server.hpp"
#include "support/http_client.hpp"
#include "support/ws_client.hpp"
#include "engine/host.hpp"
#include "engine/schema.hpp"
#include "shared/version.hpp"
#include "shared/json.hpp"

namespace moonwake::test {

inline const std::string test_secret = "test-secret-of-a-decent-length";

class Service {
 public:
  // Every module's routes, plus any stand-ins a test needs.
  explicit Service(std::vector<api::Router> extra = {}, api::ServerOptions options = {}) {
    static int counter = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("moonwake-service-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(dir_);
    auto pool = store::Pool::open((dir_ / "store.db").string(), 4);
    EXPECT_TRUE(pool);
    {
      auto conn = (*pool)->acquire();
      EXPECT_TRUE(engine::ensure_schema(*conn));
    }
    auto state = std::make_shared<api::ApiState>();
    state->jwt_secret = test_secret;
    state->db = *pool;
    state->events = bus::EventHub::create(engine::event_hub_capacity);
    state_ = state;
    auto routers = engine::all_routers();
    for (auto& r : extra) routers.push_back(std::move(r));
    options.port = 0;
    options.authenticate = [](const api::ApiState& s, std::string_view h) { return auth::authenticate(h, s.jwt_secret); };
    auto server = api::Server::start(state_, api::RouteTable(routers), options);
    EXPECT_TRUE(server) << (server ? "" : server.error());
    server_ = std::move(*server);
  }
  ~Service() {
    server_.reset();
    state_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::uint16_t port() const { return server_->port(); }
  const api::ApiState& state() const { return *state_; }

  // Runs SQL on the store as the trading engine would.
  void sql(const std::string& text) {
    auto conn = state_->db->acquire();
    auto r = conn->exec(text);
    ASSERT_TRUE(r) << r.error().message << "\n" << text;
  }

  HttpResponse get(const std::string& target, const std::string& token = {}) {
    std::vector<Header> h;
    if (!token.empty()) h.push_back({"Authorization", "Bearer " + token});
    return request(port(), "GET", target, h);
  }
  // GET with a token, expecting 200: the parsed body.
  json::Value get_json(const std::string& target, const std::string& token);

  HttpResponse send_json(const std::string& method, const std::string& target, const std::string& body,
                         const std::string& token = {}) {
    std::vector<Header> h{{"Content-Type", "application/json"}};
    if (!token.empty()) h.push_back({"Authorization", "Bearer " + token});
    return request(port(), method, target, h, body);
  }
  HttpResponse post(const std::string& target, const std::string& body, const std::string& token = {}) {
    return send_json("POST", target, body, token);
  }

  std::string owner_token() const { return *auth::create_owner_token(test_secret); }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<const api::ApiState> state_;
  std::unique_ptr<api::Server> server_;
};

// The parsed body of a reply, for looking into the envelope.
inline json::Value body_of(const HttpResponse& r) {
  auto v = json::parse(r.body);
  EXPECT_TRUE(v) << r.body;
  return v ? std::move(*v) : json::Value{};
}

inline json::Value Service::get_json(const std::string& target, const std::string& token) {
  auto r = get(target, token);
  EXPECT_EQ(r.status, 200) << target << ": " << r.body;
  return body_of(r);
}

// The value at a path such as "data.trades[2].status", or nullptr.
inline const json::Value* at(const json::Value& v, std::string_view path) {
  const json::Value* cur = &v;
  while (!path.empty() && cur != nullptr) {
    if (path.front() == '.') path.remove_prefix(1);
    if (path.front() == '[') {
      std::size_t close = path.find(']');
      std::size_t index = std::stoul(std::string(path.substr(1, close - 1)));
      cur = cur->kind == json::Value::Kind::Array && index < cur->items.size() ? &cur->items[index] : nullptr;
      path.remove_prefix(close + 1);
      continue;
    }
    std::size_t end = path.find_first_of(".[");
    cur = cur->find(path.substr(0, end));
    path.remove_prefix(end == std::string_view::npos ? path.size() : end);
  }
  return cur;
}

// The value at a path as text: a string's characters, otherwise its JSON; "<absent>" if none.
inline std::string text_at(const json::Value& v, std::string_view path) {
  const json::Value* found = at(v, path);
  if (found == nullptr) return "<absent>";
  if (found->kind == json::Value::Kind::String) return found->string;
  return json::to_text(*found);
}

// How many items the array at the path holds (-1 when it is not an array).
inline long count_at(const json::Value& v, std::string_view path) {
  const json::Value* found = at(v, path);
  return found && found->kind == json::Value::Kind::Array ? static_cast<long>(found->items.size()) : -1;
}

// The first frame every live connection receives.
inline const std::string live_greeting =
    R"({"type":"Connected","data":{"version":")" + std::string(product_version) + R"(","uptime_secs":0}})";
inline const std::string health_body = R"({"status":"ok","version":")" + std::string(product_version) + R"("})";
inline const std::string version_body =
    R"({"api_version":"v1","codename":"Moonwake","version":")" + std::string(product_version) + R"("})";

// A live connection to the service, past its upgrade and greeting.
inline std::unique_ptr<WsClient> connect_live(const Service& service) {
  auto c = std::make_unique<WsClient>(service.port());
  EXPECT_EQ(c->status(), 101);
  EXPECT_EQ(c->next_text(), live_greeting);
  return c;
}

}  // namespace moonwake::test
