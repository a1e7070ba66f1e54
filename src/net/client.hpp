// A client of one outside service, as every service's client is built: each request paced by
// the token bucket of its channel, given the service's credentials by an auth hook when it needs
// them (signed afresh at every attempt), and retried with capped, jittered back-off on 429, 5xx
// and transport failures. What is particular to a service (its address, what each request costs,
// its budgets, how it signs, how its error bodies read) stays in that service's own files.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "net/http_client.hpp"
#include "net/pacing.hpp"
#include "shared/expected.hpp"

namespace moonwake::net {

// One request, as a service's client describes it.
struct Call {
  std::string method = "GET";
  std::string path;  // below the base path, with its query
  std::string body;
  double cost = 1;    // tokens of the channel's bucket
  bool auth = false;  // the auth hook adds its headers
  Headers headers;    // sent with every attempt, before the auth hook's
};

// Why a call has no reply to read.
struct CallError {
  enum class Kind : std::uint8_t {
    Stopped,    // the client was stopped
    Auth,       // the auth hook gave no credentials: `code` and `message` are its own
    Transport,  // no reply at the last attempt; `timed_out` says whether it ran out of time
    Status,     // every attempt was answered with a status worth another try; `reply` is the last
  };
  Kind kind = Kind::Transport;
  std::string code;
  std::string message;
  bool timed_out = false;
  HttpReply reply;
};

// Why the auth hook cannot give a request its credentials.
struct AuthError {
  std::string code;
  std::string message;
};
// The headers that authenticate one attempt of a request to `target` (the path from the root,
// with its query).
using AuthHook = std::function<Expected<Headers, AuthError>(std::string_view method, std::string_view target)>;

struct ClientOptions {
  BaseAddress base;
  std::chrono::milliseconds timeout{10'000};
  RetryPolicy retry;
  AuthHook auth;  // unset: a call that needs credentials fails at once
  // How waits are spent; unset: a wait that stop() cuts short. Tests pass one that records them.
  std::function<void(std::chrono::nanoseconds)> sleep;
  // A number in [0, 1) for the back-off's jitter; unset: a random one.
  std::function<double()> random;
};

class Client {
 public:
  // A connection of its own to the service's host and a token bucket of its own (`per_second`
  // tokens a second, holding one second of them). Requests on one channel go one at a time.
  class Channel {
   public:
    Channel(const BaseAddress& base, std::chrono::milliseconds timeout, double per_second)
        : connection_(base, timeout), bucket_(per_second) {}

   private:
    friend class Client;
    std::mutex mutex_;
    HttpConnection connection_;
    TokenBucket bucket_;
  };

  explicit Client(ClientOptions options);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  std::unique_ptr<Channel> channel(double per_second) const;

  // The reply to the call, sent on `channel`: any status but those retried, or the last of
  // them once every attempt is used (as an error, with the reply).
  Expected<HttpReply, CallError> send(Channel& channel, const Call& call);

  // For a stop: the waits between attempts end at once, and every call from now on fails without
  // trying (one already on the wire still finishes or times out).
  void stop();

  const BaseAddress& base() const { return options_.base; }

 private:
  bool stopped();

  ClientOptions options_;
  std::mutex stop_mutex_;
  std::condition_variable stop_wake_;
  bool stopped_ = false;
};

}  // namespace moonwake::net
