/*
 * Sends a call over a channel and repeats it until a reply is worth returning, the attempts run
 * out, or the client is stopped. Each round waits for the back-off and then for the bucket, checks
 * for a stop, gathers the headers and only then takes the channel's lock for the exchange. stop()
 * sets a flag under the mutex that the default sleep waits on, so those waits end early and the
 * check after them sees it.
 */
#include "net/client.hpp"

#include <algorithm>
#include <random>

#include "shared/log.hpp"

namespace moonwake::net {

namespace {

auto logger() {
  static auto l = log::get("moonwake::net");
  return l;
}

}  // namespace

Client::Client(ClientOptions options) : options_(std::move(options)) {
  if (!options_.sleep) {
    options_.sleep = [this](std::chrono::nanoseconds d) {
      std::unique_lock lock(stop_mutex_);
      // The predicate makes a sleep begun after stop() return at once, and keeps a spurious wake
      // from shortening the wait.
      stop_wake_.wait_for(lock, d, [this] { return stopped_; });
    };
  }
  if (!options_.random) {
    options_.random = [] {
      thread_local std::mt19937_64 rng{std::random_device{}()};
      return std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    };
  }
}

std::unique_ptr<Client::Channel> Client::channel(double per_second) const {
  return std::make_unique<Channel>(options_.base, options_.timeout, per_second);
}

void Client::stop() {
  {
    std::lock_guard lock(stop_mutex_);
    stopped_ = true;
  }
  stop_wake_.notify_all();
}

bool Client::stopped() {
  std::lock_guard lock(stop_mutex_);
  return stopped_;
}

Expected<HttpReply, CallError> Client::send(Channel& channel, const Call& call) {
  const std::string target = options_.base.path + call.path;
  CallError last{CallError::Kind::Transport, {}, "no attempt was made", false, {}};
  // At least one attempt is made, even if the policy says zero or less. The second attempt passes
  // 1 to retry_delay(), the third passes 2.
  for (int attempt = 1; attempt <= std::max(1, options_.retry.attempts); ++attempt) {
    if (attempt > 1) options_.sleep(retry_delay(options_.retry, attempt - 1, options_.random()));
    if (auto wait = channel.bucket_.reserve(call.cost); wait.count() > 0) options_.sleep(wait);
    if (stopped()) return unexpected(CallError{CallError::Kind::Stopped, {}, "the client is stopping", false, {}});
    Headers headers = call.headers;
    if (call.auth) {
      if (!options_.auth) {
        return unexpected(CallError{CallError::Kind::Auth, "no_auth", "no credentials are set up", false, {}});
      }
      // Asked for after the waits, so the credentials do not age while the call is held back. A
      // refusal ends the call without a retry.
      auto credentials = options_.auth(call.method, target);
      if (!credentials) {
        return unexpected(CallError{CallError::Kind::Auth, std::move(credentials.error().code),
                                    std::move(credentials.error().message), false, {}});
      }
      headers.insert(headers.end(), std::make_move_iterator(credentials->begin()),
                     std::make_move_iterator(credentials->end()));
    }
    Expected<HttpReply, TransportError> reply = [&] {
      // Held for one exchange only, so other calls can use the channel while this one backs off.
      std::lock_guard lock(channel.mutex_);
      return channel.connection_.send(call.method, target, headers, call.body);
    }();
    if (!reply) {
      last = CallError{CallError::Kind::Transport, {}, reply.error().message, reply.error().timed_out, {}};
    } else if (is_retryable(static_cast<int>(reply->status))) {
      last = CallError{CallError::Kind::Status, {}, "HTTP " + std::to_string(reply->status), false, std::move(*reply)};
    } else {
      return std::move(*reply);
    }
    // The query is cut off, so its values stay out of the log.
    logger()->debug("{} {} to {} failed (attempt {}): {}", call.method, target.substr(0, target.find('?')),
                    options_.base.host, attempt, last.message);
  }
  return unexpected(std::move(last));
}

}  // namespace moonwake::net
