// The service's shared state: built once by the host, then only read.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "engine/bus/exchange_monitor.hpp"
#include "engine/bus/hub.hpp"
#include "store/pool.hpp"

namespace moonwake::api {

struct ApiState {
  std::string jwt_secret;
  std::chrono::steady_clock::time_point started_at = std::chrono::steady_clock::now();
  std::shared_ptr<store::Pool> db;
  std::shared_ptr<bus::EventHub> events;
  std::shared_ptr<bus::ExchangeMonitor> exchange;  // unset when no engine trades behind this service
  bool production = false;  // exchange = "production": the engine risks real money
};

}  // namespace moonwake::api
