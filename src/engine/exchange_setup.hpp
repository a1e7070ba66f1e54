// The trading engine for the configured exchange: the exchange client (to the paper exchange
// this process starts, or to the exchange with the user's key) and the trading loop over it,
// with demo mode's world and scanners when it is on. Nothing for exchange = "none".
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "api/state.hpp"
#include "engine/config.hpp"
#include "engine/host.hpp"
#include "engine/trading/trader.hpp"
#include "engine/weather_setup.hpp"
#include "paper/local.hpp"
#include "shared/expected.hpp"

namespace moonwake::engine {

struct Engine {
  std::unique_ptr<paper::LocalExchange> paper;
  std::unique_ptr<trading::Trader> trader;  // null with exchange = "none"
  std::unique_ptr<WeatherRig> weather;      // null with scanners = false
  std::shared_ptr<void> demo_services;      // demo mode's stand-ins of the data services
};

Expected<Engine, std::string> start_engine(const EngineConfig& config, const DemoKit* kit, std::uint64_t seed,
                                           const std::shared_ptr<const api::ApiState>& state);

// A new demo store starts a new paper account: one left beside it by an earlier store is moved
// aside (not deleted), since its trades are not in this store.
void set_aside_paper_account(const std::filesystem::path& store_path);

}  // namespace moonwake::engine
