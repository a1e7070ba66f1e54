// The exchange's Trade API v2 as the engine uses it: market data, the portfolio and V2 orders,
// over net's client. Every request is paced by the account's read or write bucket, signed afresh
// (with the key id read at that moment, so a new id takes effect on the next request), and
// retried with back-off on 429, 5xx and transport failures. An order is created at most once: its client_order_id is
// derived from the decision it serves, and a create answered 409 is looked up instead.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "exchange/pacing.hpp"
#include "exchange/signing.hpp"
#include "exchange/wire.hpp"
#include "net/client.hpp"
#include "net/http_client.hpp"
#include "net/pacing.hpp"

namespace moonwake::exchange {

// The exchange's addresses are any service's addresses.
using net::BaseAddress;
using net::parse_base_address;

// Why a call failed: the exchange's refusal (status and its error body) or, with status 0, a
// transport failure after every retry.
struct ApiError {
  unsigned status = 0;
  std::string code;
  std::string message;
  std::string text() const;
};

template <class T>
using Result = Expected<T, ApiError>;

struct ClientOptions {
  BaseAddress base;
  Tier tier = Tier::Basic;
  net::RetryPolicy retry;
  std::chrono::milliseconds timeout{10'000};
  // Read before each signed request; nullopt: no key id is set, and signed calls fail at once.
  std::function<std::optional<std::string>()> key_id;
  std::shared_ptr<const SigningKey> key;  // null: market data only
  // How waits are spent; tests pass one that only records them.
  std::function<void(std::chrono::nanoseconds)> sleep;
  // A number in [0, 1) for the back-off's jitter.
  std::function<double()> random;
};

struct MarketQuery {
  std::optional<std::string> status;  // the filter words: unopened, open, paused, closed, settled
  std::optional<std::string> series_ticker;
  std::optional<std::string> event_ticker;
  std::optional<std::string> tickers;  // comma-separated
  int limit = 1000;
};

class ExchangeClient {
 public:
  explicit ExchangeClient(ClientOptions options);

  Result<ExchangeStatus> exchange_status();
  // The series of an exchange category ("Climate and Weather").
  Result<std::vector<Series>> series(const std::string& category);
  Result<MarketsPage> markets_page(const MarketQuery& query, const std::optional<std::string>& cursor);
  // Every page, following the cursor until it is empty or absent.
  Result<std::vector<Market>> markets(const MarketQuery& query);
  Result<Market> market(const std::string& ticker);
  Result<OrderBook> order_book(const std::string& ticker, int depth = 0);

  Result<Balance> balance();
  // Every open position, or the one position in `ticker`.
  Result<std::vector<MarketPosition>> positions(const std::optional<std::string>& ticker = std::nullopt);
  Result<std::vector<Fill>> fills(std::optional<std::int64_t> min_ts = std::nullopt);
  Result<std::vector<Settlement>> settlements(std::optional<std::int64_t> min_ts = std::nullopt);
  // Every order, or those of `ticker`; those created from `min_ts` (Unix seconds) on, when given.
  Result<std::vector<Order>> orders(const std::optional<std::string>& ticker,
                                    std::optional<std::int64_t> min_ts = std::nullopt);
  Result<Order> order(const std::string& order_id);

  // Creates the order and answers it as the exchange now holds it (what filled, at what cost).
  // Needs `order.client_order_id`. A 409 means this id was placed before: that order is answered.
  // A price finer than four decimals is refused here, unsent; put it on the market's grid first
  // (on_grid in exchange/grid.hpp).
  Result<Order> place_order(const CreateOrder& order);
  Result<Done> cancel_order(const std::string& order_id);
  // The order placed in the market with this client id, if one was.
  Result<std::optional<Order>> order_by_client_id(const std::string& ticker, const std::string& client_order_id);

  // Signs the next order's request ahead of time, so that an order goes out without waiting for
  // the key (an RSA signature takes most of a millisecond). Each signature is used once, and only
  // within `presigned_for` of its timestamp; the trading loop calls this whenever it is idle.
  void prepare_order();
  static constexpr std::chrono::milliseconds presigned_for{2'000};

  // For a stop: the waits between attempts end at once, and every call from now on fails without
  // trying (one already on the wire still finishes or times out).
  void stop();

 private:
  enum class Lane { Read, Write };
  struct Call {
    std::string method;
    std::string path;  // below the base path, with its query
    std::string body;
    Lane lane = Lane::Read;
    bool signed_ = false;
    double cost = default_cost;
  };
  // Public market data; a signed read of the account; a signed change, on the orders' connection.
  static Call market_data(std::string path) { return {"GET", std::move(path), {}, Lane::Read, false, default_cost}; }
  static Call portfolio(std::string path) { return {"GET", std::move(path), {}, Lane::Read, true, default_cost}; }
  static Call trade(std::string method, std::string path, std::string body, double cost = default_cost) {
    return {std::move(method), std::move(path), std::move(body), Lane::Write, true, cost};
  }
  Result<net::HttpReply> call(const Call& c);
  Expected<net::Headers, net::AuthError> sign(std::string_view method, std::string_view target);
  template <class T>
  Result<T> read_reply(const Call& c);
  template <class Page, class Item>
  Result<std::vector<Item>> all_pages(const Call& first, std::vector<Item> Page::*items);
  Result<Order> find_by_client_id(const std::string& ticker, const std::string& client_order_id);

  ClientOptions options_;
  struct Stamp {
    std::int64_t at_ms = 0;
    std::string signature;
  };
  std::mutex presigned_mutex_;
  std::optional<Stamp> presigned_order_;
  std::unique_ptr<net::Client> client_;
  // Orders travel on a connection of their own, so that none waits behind a long market page.
  std::unique_ptr<net::Client::Channel> reads_;
  std::unique_ptr<net::Client::Channel> writes_;
};

}  // namespace moonwake::exchange
