#include "api/ws/commands.hpp"

#include "shared/log.hpp"
#include "store/engine_state.hpp"
#include "store/signals.hpp"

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
std::string channel_list(const std::vector<Channel>& channels) {
  std::string out = "[";
  for (std::size_t i = 0; i < channels.size(); ++i) {
    if (i > 0) out += ", ";
    out += json::word(channels[i]);
  }
  return out + "]";
}

void decide(const ApiState& state, const std::string& id, SignalStatus decision) {
  const char* verb = decision == SignalStatus::Approved ? "approve" : "reject";
  auto conn = state.db->acquire();
  auto changed = store::decide_signal(*conn, id, decision);
  if (!changed) {
    logger()->error("Failed to {} signal {}: {}", verb, id, changed.error().message);
    return;
  }
  if (*changed == 0) {
    logger()->warn("Signal {} not found or already resolved", id);
    return;
  }
  (void)state.events->publish(events::SignalUpdated{id, decision});
}

void set_paused(const ApiState& state, bool paused) {
  (void)state.events->publish(
      events::EngineStatusChanged{!paused, paused ? "Engine paused by user" : "Engine resumed by user"});
  auto conn = state.db->acquire();
  (void)store::set_state(*conn, "paused", paused ? "true" : "false");
}

}  // namespace

void handle_client_event(const ApiState& state, const ClientEvent& event) {
  struct Visit {
    const ApiState& state;
    void operator()(const events::ApproveSignal& e) const {
      logger()->info("Signal approved via WS: {} (contracts: {})", e.signal_id, optional_text(e.contracts));
      decide(state, e.signal_id, SignalStatus::Approved);
    }
    void operator()(const events::RejectSignal& e) const {
      logger()->info("Signal rejected via WS: {}", e.signal_id);
      decide(state, e.signal_id, SignalStatus::Rejected);
    }
    void operator()(const events::PauseEngine&) const {
      logger()->info("Engine pause requested via WS");
      set_paused(state, true);
    }
    void operator()(const events::ResumeEngine&) const {
      logger()->info("Engine resume requested via WS");
      set_paused(state, false);
    }
    void operator()(const events::TriggerScan& e) const {
      logger()->info("Manual scan triggered via WS: {}", optional_text(e.category));
      std::string name(display_name(e.category.value_or(MarketCategory::Weather)));
      (void)state.events->publish(
          events::Notification{NotificationLevel::Info, "Scan Triggered", "Manual " + name + " scan started"});
    }
    void operator()(const events::Subscribe& e) const {
      logger()->info("Client subscribed to: {}", channel_list(e.channels));
    }
    void operator()(const events::Unsubscribe& e) const {
      logger()->info("Client unsubscribed from: {}", channel_list(e.channels));
    }
  };
  std::visit(Visit{state}, event);
}

}  // namespace moonwake::api::ws
