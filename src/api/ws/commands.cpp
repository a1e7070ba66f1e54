/*
 * Turns a decoded client command into its effects by visiting the variant. Approvals and
 * rejections go to decide_signal, pause and resume write a stored flag and then publish an event,
 * and a scan request publishes a notification; subscribing and unsubscribing are only logged. Just
 * the pause and resume paths can return an event for the sender, and only when storing fails.
 * changes_store sorts the same commands beforehand, so that the session can pick the thread pool
 * to run them on.
 */
#include "api/ws/commands.hpp"

#include "api/decisions.hpp"
#include "shared/log.hpp"
#include "store/engine_state.hpp"

namespace moonwake::api::ws {

namespace {

auto logger() {
  static auto l = log::get("moonwake::api::ws");
  return l;
}

std::string optional_text(const std::optional<std::int32_t>& v) { return v ? std::to_string(*v) : "none"; }
std::string optional_text(const std::optional<MarketCategory>& v) {
  return v ? std::string(json::word(*v)) : "none";
}
// Gives the channels' words in brackets for the log: none gives "[]", two give "[a, b]".
std::string channel_list(const std::vector<Channel>& channels) {
  std::string out = "[";
  for (std::size_t i = 0; i < channels.size(); ++i) {
    if (i > 0) out += ", ";
    out += json::word(channels[i]);
  }
  return out + "]";
}

// The sender of a live command gets no answer either way; what went wrong goes to the log.
void decide(const ApiState& state, const std::string& id, SignalStatus decision,
            std::optional<std::int32_t> contracts = std::nullopt) {
  // contracts stays empty for a rejection, and for an approval that named no count.
  auto result = decide_signal(state, id, decision, contracts);
  switch (result.outcome) {
    case SignalDecision::Outcome::Decided: break;
    case SignalDecision::Outcome::NotPending: logger()->warn("Signal {} not found or already resolved", id); break;
    case SignalDecision::Outcome::StoreFailed:
      logger()->error("Failed to {} signal {}: {}", decision == SignalStatus::Approved ? "approve" : "reject", id,
                      result.error);
      break;
  }
}

// The engine acts on the stored flag, so the change is announced only once it is stored.
std::optional<ServerEvent> set_paused(const ApiState& state, bool paused) {
  // Called on the spot, so that a failure to get the writer and a failure to write arrive as one
  // result. It also ends the life of conn before anything is published.
  auto stored = [&]() -> Expected<std::int64_t, store::Error> {
    auto conn = state.db->writer();
    if (!conn) return unexpected(conn.error());
    return store::set_state(**conn, "paused", paused ? "true" : "false");
  }();
  if (!stored) {
    std::string message = std::string(paused ? "Failed to pause the engine: " : "Failed to resume the engine: ") +
                          stored.error().message;
    logger()->error("{}", message);
    // The log call above must come first, as the message is moved into the event here.
    return ServerEvent{events::Error{"store", std::move(message)}};
  }
  (void)state.events->publish(
      events::EngineStatusChanged{!paused, paused ? "Engine paused by user" : "Engine resumed by user"});
  // The flag is stored by now, so the command counts as done whatever publish answered.
  return std::nullopt;
}

}  // namespace

std::optional<ServerEvent> handle_client_event(const ApiState& state, const ClientEvent& event) {
  using Reply = std::optional<ServerEvent>;
  // std::visit needs an overload for each alternative of ClientEvent, all with the same return
  // type; a new command without one does not compile.
  struct Visit {
    const ApiState& state;
    Reply operator()(const events::ApproveSignal& e) const {
      // Logged before the decision is tried; decide adds a line of its own when it does not go
      // through.
      logger()->info("Signal approved via WS: {} (contracts: {})", e.signal_id, optional_text(e.contracts));
      decide(state, e.signal_id, SignalStatus::Approved, e.contracts);
      return std::nullopt;
    }
    Reply operator()(const events::RejectSignal& e) const {
      logger()->info("Signal rejected via WS: {}", e.signal_id);
      decide(state, e.signal_id, SignalStatus::Rejected);
      return std::nullopt;
    }
    Reply operator()(const events::PauseEngine&) const {
      logger()->info("Engine pause requested via WS");
      return set_paused(state, true);
    }
    Reply operator()(const events::ResumeEngine&) const {
      logger()->info("Engine resume requested via WS");
      return set_paused(state, false);
    }
    Reply operator()(const events::TriggerScan& e) const {
      logger()->info("Manual scan triggered via WS: {}", optional_text(e.category));
      // A request without a category is announced under Weather's name, while the log line above
      // shows "none".
      std::string name(display_name(e.category.value_or(MarketCategory::Weather)));
      (void)state.events->publish(
          events::Notification{NotificationLevel::Info, "Scan Triggered", "Manual " + name + " scan started"});
      return std::nullopt;
    }
    Reply operator()(const events::Subscribe& e) const {
      logger()->info("Client subscribed to: {}", channel_list(e.channels));
      return std::nullopt;
    }
    Reply operator()(const events::Unsubscribe& e) const {
      logger()->info("Client unsubscribed from: {}", channel_list(e.channels));
      return std::nullopt;
    }
  };
  return std::visit(Visit{state}, event);
}

// Must name each command whose handler reaches decide or set_paused: the session runs a command on
// the writers when this is true and on the general workers otherwise.
bool changes_store(const ClientEvent& event) {
  return std::holds_alternative<events::ApproveSignal>(event) || std::holds_alternative<events::RejectSignal>(event) ||
         std::holds_alternative<events::PauseEngine>(event) || std::holds_alternative<events::ResumeEngine>(event);
}

}  // namespace moonwake::api::ws
