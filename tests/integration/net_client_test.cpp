// net's client against a frame on loopback: the auth hook signs every attempt afresh, statuses
// worth another try are retried after the policy's waits, and what is left after the last attempt
// comes back with the reply, as a refusal from the hook comes back without a request sent.
#include <atomic>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "net/client.hpp"
#include "net/server.hpp"

namespace moonwake::net {
namespace {

using namespace std::chrono_literals;

// Runs net's client against a real server on loopback and checks what both sides saw. Handlers
// record each request's headers and fail on demand, while the client's sleep, randomness and auth
// hook are replaced so that waits and signatures come out exact. A test sets the failures, sends a
// call through a channel, then compares the reply with the recorded counts, headers and waits.
// SetUp has to start the server before options() can be called, because the base address needs its
// port.
class ClientAgainstFrame : public ::testing::Test {
 protected:
  // Counts down by one per request to /v1/thing; at zero that route answers 200 again. The
  // /v1/dated route ignores it.
  std::atomic<int> failures{0};  // the next requests answer 503
  // Counts /v1/thing requests only, including those answered 503, so an unchanged value shows that
  // no further attempt reached that route.
  std::atomic<int> served{0};
  std::mutex mutex;
  // An unsigned request adds an empty string, so the size still matches the number of requests.
  std::vector<std::string> signatures;  // the header each request came with
  std::vector<std::string> agents;      // and its User-Agent and Accept
  std::vector<std::chrono::nanoseconds> waits;
  // Declared last and so destroyed first, while the mutex and vectors its handlers reach through
  // `this` still exist.
  std::unique_ptr<Server> server;

  void SetUp() override {
    Router routes = {{Method::Get, "/v1/thing", Token::Public, Body::None, [this](const Request& r) {
                        ++served;
                        {
                          std::lock_guard lock(mutex);
                          signatures.emplace_back(r.header("x-signature"));
                        }
                        if (failures > 0) {
                          --failures;
                          return text_reply(503, "busy");
                        }
                        return json_reply(R"({"ok":1})");
                      }},
                     {Method::Get, "/v1/dated", Token::Public, Body::None, [this](const Request& r) {
                        {
                          std::lock_guard lock(mutex);
                          agents.emplace_back(std::string(r.header("user-agent")) + " | " +
                                              std::string(r.header("accept")));
                          signatures.emplace_back(r.header("x-signature"));
                        }
                        Reply reply = json_reply("{}");
                        reply.headers = {{"Last-Modified", "Fri, 18 Dec 2026 07:00:00 GMT"},
                                         {"Cache-Control", "public, max-age=60"}};
                        return reply;
                      }}};
    auto started = Server::start(std::make_shared<const RouteService>(RouteTable<Route>({routes})), {});
    // A fatal failure here leaves SetUp before the move, and gtest then skips the test body, so no
    // test runs with a null server.
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
  }

  ClientOptions options() {
    ClientOptions o;
    // The base carries /v1, so a call to "/thing" arrives as /v1/thing, and that full path is also
    // what the auth hook signs.
    o.base = *parse_base_address("http://127.0.0.1:" + std::to_string(server->port()) + "/v1");
    o.timeout = 2s;
    o.retry = RetryPolicy{100ms, 400ms, 3};
    // Records the wait instead of sleeping. It captures the fixture, so a client built from these
    // options must not outlive it.
    o.sleep = [this](std::chrono::nanoseconds d) { waits.push_back(d); };
    // A fixed draw makes the jittered waits predictable: 0.5 of 100 ms is 50 ms.
    o.random = [] { return 0.5; };
    // Copied into the hook, so numbering restarts at #1 for each options() call.
    int attempt = 0;
    o.auth = [attempt](std::string_view method, std::string_view target) mutable -> Expected<Headers, AuthError> {
      return Headers{{"X-Signature", std::string(method) + " " + std::string(target) + " #" + std::to_string(++attempt)}};
    };
    return o;
  }
};

TEST_F(ClientAgainstFrame, RetriesSignEachAttemptAfresh) {
  // Two 503s and then a 200 use exactly the three attempts allowed, with two waits between them.
  failures = 2;
  Client client(options());
  auto channel = client.channel(1000);
  auto reply = client.send(*channel, Call{"GET", "/thing", {}, 1, true, {}});
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->status, 200u);
  EXPECT_EQ(reply->body, R"({"ok":1})");
  EXPECT_EQ(signatures, (std::vector<std::string>{"GET /v1/thing #1", "GET /v1/thing #2", "GET /v1/thing #3"}));
  // Half of 100 ms, then half of 200 ms: the bucket had the tokens.
  EXPECT_EQ(waits, (std::vector<std::chrono::nanoseconds>{50ms, 100ms}));
}

TEST_F(ClientAgainstFrame, WhatTheAttemptsLeaveIsTheLastReplyOrTheHooksRefusal) {
  // More failures than attempts: three are used up and the call ends on a 503.
  failures = 10;
  Client client(options());
  auto channel = client.channel(1000);
  auto busy = client.send(*channel, Call{"GET", "/thing", {}, 1, false, {}});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind, CallError::Kind::Status);
  EXPECT_EQ(busy.error().reply.status, 503u);
  EXPECT_EQ(busy.error().reply.body, "busy");
  EXPECT_EQ(served, 3);
  EXPECT_EQ(signatures, (std::vector<std::string>{"", "", ""}));  // a public call is not signed

  auto keyless_options = options();
  keyless_options.auth = [](std::string_view, std::string_view) -> Expected<Headers, AuthError> {
    return unexpected(AuthError{"no_key", "no key is set up"});
  };
  Client keyless(std::move(keyless_options));
  auto refused = keyless.send(*keyless.channel(1000), Call{"GET", "/thing", {}, 1, true, {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, CallError::Kind::Auth);
  EXPECT_EQ(refused.error().code, "no_key");
  EXPECT_EQ(served, 3);  // nothing was sent

  keyless.stop();
  // Sent unsigned, so the refusing auth hook plays no part and the error can only come from the
  // stop.
  auto stopped = keyless.send(*keyless.channel(1000), Call{"GET", "/thing", {}, 1, false, {}});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, CallError::Kind::Stopped);
  EXPECT_EQ(served, 3);
}

TEST_F(ClientAgainstFrame, CallsSendTheirHeadersAndRepliesBringTheirs) {
  Client client(options());
  auto channel = client.channel(1000);
  auto plain = client.send(*channel, Call{"GET", "/dated", {}, 1, false, {}});
  ASSERT_TRUE(plain) << plain.error().message;
  Call own{"GET", "/dated", {}, 1, true, {{"User-Agent", "Probe/1 (ops@example.com)"}, {"Accept", "application/geo+json"}}};
  auto dressed = client.send(*channel, own);
  ASSERT_TRUE(dressed) << dressed.error().message;
  // A call's own headers take the defaults' place; the auth hook's still come with them.
  EXPECT_EQ(agents, (std::vector<std::string>{"moonwake | application/json",
                                              "Probe/1 (ops@example.com) | application/geo+json"}));
  // Numbered #1 although it is the second request, since the unsigned call before it never ran the
  // hook.
  EXPECT_EQ(signatures.back(), "GET /v1/dated #1");
  EXPECT_EQ(dressed->header("last-modified"), "Fri, 18 Dec 2026 07:00:00 GMT");
  // Reply headers are found whatever the case of the name, and a missing one reads as empty.
  EXPECT_EQ(dressed->header("CACHE-CONTROL"), "public, max-age=60");
  EXPECT_EQ(dressed->header("etag"), "");
}

}  // namespace
}  // namespace moonwake::net
