#include "paper/routes.hpp"

#include <thread>

#include "api/request.hpp"
#include "shared/time.hpp"

namespace moonwake::paper {

namespace {

using api::Body;
using api::Method;
using api::Reply;
using api::Request;
using api::Token;

Reply error(unsigned status, std::string code, std::string message) {
  return api::json_reply(json::to_text(exchange::ErrorReply{{std::move(code), std::move(message), std::nullopt}}),
                         status);
}

Reply refused(const Refusal& r) { return error(r.status, r.code, r.message); }

template <class T>
Reply ok(const T& record, unsigned status = 200) {
  return api::json_reply(json::to_text(record), status);
}

std::optional<std::string> query_value(const Request& request, std::string_view key) {
  for (auto& [k, v] : api::parse_form(request.query)) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::size_t page_limit(const Request& request, std::size_t fallback, std::size_t most) {
  auto text = query_value(request, "limit");
  std::size_t n = 0;
  if (!text || parse_decimal(*text, n) != DecimalText::Ok || n == 0) return fallback;
  return std::min(n, most);
}

// A page of a list from the offset the cursor holds; the next cursor, or none at the end.
template <class Page, class Item>
Reply page_of(std::vector<Item> all, std::vector<Item> Page::*items, const Request& request) {
  std::size_t from = 0;
  if (auto cursor = query_value(request, "cursor"); cursor && !cursor->empty()) {
    if (parse_decimal(*cursor, from) != DecimalText::Ok || from > all.size()) {
      return error(400, "invalid_parameters", "the cursor is not one of ours");
    }
  }
  std::size_t limit = page_limit(request, 100, 1000);
  Page page;
  std::size_t to = std::min(all.size(), from + limit);
  (page.*items).assign(std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(from)),
                       std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(to)));
  if (to < all.size()) page.cursor = std::to_string(to);
  return ok(page);
}

// A reply whose connection drops in the middle: the head and a first piece go out, then the
// body fails and the frame closes the connection, as a reset would.
Reply cut_short(Reply reply) {
  class Cut : public api::BodySource {
   public:
    Step next(std::string&) override { return Step::Failed; }
  };
  reply.body = reply.body.substr(0, reply.body.size() / 2);
  reply.stream = std::make_shared<Cut>();
  return reply;
}

class Gate {
 public:
  explicit Gate(std::shared_ptr<PaperService> s)
      : service_(std::move(s)),
        reads_(exchange::budget_of(service_->access.tier).read_per_second),
        writes_(exchange::budget_of(service_->access.tier).write_per_second) {}

  // What every request meets before its handler: latency, injected failures and the budget.
  const PaperService& service() const { return *service_; }

  std::optional<Reply> admit(bool write, double cost) {
    auto& f = *service_->faults;
    if (int ms = f.latency_ms.load(); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    if (take(f.server_errors)) return error(503, "service_unavailable", "the paper exchange is failing on purpose");
    if (take(f.too_many_requests)) return api::json_reply(R"({"error":"too many requests"})", 429);
    if (auto why = service_->readiness->why()) return error(503, "service_unavailable", *why);
    // The exchange refuses what its bucket cannot cover now, rather than queueing it.
    if ((write ? writes_ : reads_).reserve(cost).count() > 0) {
      return api::json_reply(R"({"error":"too many requests"})", 429);
    }
    return std::nullopt;
  }

  // The account kept before a change is answered; a refusal to say so when it cannot be. The
  // order stands all the same: the engine's retry finds it by its client id.
  Expected<Done, Reply> keep_account() const {
    if (!service_->keep_account) return Done{};
    auto kept = service_->keep_account();
    if (!kept) return unexpected(error(503, "service_unavailable", "the paper account cannot be saved: " + kept.error()));
    return Done{};
  }

  // The signature of a portfolio request, as the exchange checks it.
  std::optional<Reply> check_signature(const Request& request, std::string_view method, std::string_view path) {
    const auto& access = service_->access;
    std::string_view key_id = request.header(exchange::key_header);
    std::string_view stamp = request.header(exchange::timestamp_header);
    std::string_view signature = request.header(exchange::signature_header);
    std::int64_t at = 0;
    auto unauthorized = [](std::string message) { return error(401, "authentication_error", std::move(message)); };
    if (key_id.empty() || stamp.empty() || signature.empty()) return unauthorized("missing authentication headers");
    if (access.key_id && key_id != *access.key_id) return unauthorized("unknown API key");
    if (parse_decimal(stamp, at) != DecimalText::Ok) return unauthorized("the timestamp is not milliseconds");
    if (std::abs(unix_millis(now()) - at) > std::chrono::milliseconds(access.clock_skew).count()) {
      return unauthorized("the timestamp is too far from the exchange's clock");
    }
    if (!access.key || !access.key->verify(at, method, path, signature)) return unauthorized("invalid signature");
    return std::nullopt;
  }

  PaperExchange& exchange() { return *service_->exchange; }
  Faults& faults() { return *service_->faults; }

  // Uses up one of a fault's count; false when none is left.
  static bool take(std::atomic<int>& count) {
    int n = count.load();
    while (n > 0) {
      if (count.compare_exchange_weak(n, n - 1)) return true;
    }
    return false;
  }

 private:
  std::shared_ptr<PaperService> service_;
  exchange::TokenBucket reads_;
  exchange::TokenBucket writes_;
};

}  // namespace

api::Router routes(std::shared_ptr<PaperService> service) {
  auto gate = std::make_shared<Gate>(std::move(service));
  const std::string prefix(api_prefix);

  // A route of the exchange: admitted, signed where the exchange signs, then handled.
  auto route = [gate, prefix](Method method, std::string path, bool write, bool signed_,
                              std::function<Reply(const Request&)> handle, double cost = exchange::default_cost) {
    std::string verb(api::method_name(method));
    // What stale market data holds back: its reads and new orders, never the account's reads.
    const bool needs_market_data = path.starts_with("/markets") || path.starts_with("/events") ||
                                   (method == Method::Post && path == "/portfolio/events/orders");
    api::Handler h = [gate, handle = std::move(handle), write, signed_, cost, verb, needs_market_data](
                         const api::ApiState&, const Request& request) {
      if (auto refusal = gate->admit(write, cost)) return std::move(*refusal);
      if (needs_market_data) {
        if (auto why = gate->service().readiness->stale()) return error(503, "service_unavailable", *why);
      }
      // The signature covers the path exactly as the client sent it.
      if (signed_) {
        if (auto refusal = gate->check_signature(request, verb, request.path)) return std::move(*refusal);
      }
      Reply reply = handle(request);
      if (Gate::take(gate->faults().reset_connections)) return cut_short(std::move(reply));
      return reply;
    };
    return api::Route{method, prefix + path, Token::Public, method == Method::Post ? Body::Json : Body::None,
                      std::move(h)};
  };

  PaperExchange* ex = &gate->exchange();
  return {
      route(Method::Get, "/exchange/status", false, false, [ex](const Request&) { return ok(ex->status()); }),
      route(Method::Get, "/series", false, false,
            [ex](const Request& r) {
              json::Value list = json::Value::array();
              for (auto& [ticker, category] : ex->series_of(query_value(r, "category"))) {
                list.items.push_back(json::Value::object()
                                         .set("ticker", json::Value::text(ticker))
                                         .set("category", json::Value::text(category)));
              }
              return api::json_reply(json::to_text(json::Value::object().set("series", std::move(list))));
            }),
      route(Method::Get, "/markets", false, false,
            [ex](const Request& r) {
              std::vector<std::string> tickers;
              if (auto csv = query_value(r, "tickers")) {
                std::string_view rest = *csv;
                while (!rest.empty()) {
                  auto comma = rest.find(',');
                  tickers.emplace_back(rest.substr(0, comma));
                  rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
                }
              }
              auto [markets, next] = ex->markets(query_value(r, "status"), query_value(r, "series_ticker"),
                                                 query_value(r, "event_ticker"), tickers, page_limit(r, 100, 1000),
                                                 query_value(r, "cursor"));
              return ok(exchange::MarketsPage{std::move(markets), next.value_or("")});
            }),
      route(Method::Get, "/markets/{ticker}", false, false,
            [ex](const Request& r) {
              auto m = ex->market(r.params.at(0));
              if (!m) return error(404, "not_found", "no market " + r.params.at(0));
              return ok(exchange::MarketReply{std::move(*m)});
            }),
      route(Method::Get, "/markets/{ticker}/orderbook", false, false,
            [ex](const Request& r) {
              std::size_t depth = 0;
              if (auto d = query_value(r, "depth")) (void)parse_decimal(*d, depth);
              auto book = ex->order_book(r.params.at(0), depth);
              if (!book) return error(404, "not_found", "no market " + r.params.at(0));
              return ok(exchange::OrderBookReply{std::move(*book)});
            }),
      route(Method::Get, "/portfolio/balance", false, true, [ex](const Request&) { return ok(ex->balance()); }),
      route(Method::Get, "/portfolio/positions", false, true,
            [ex](const Request& r) {
              auto all = ex->positions();
              if (auto ticker = query_value(r, "ticker")) {
                std::erase_if(all, [&](const exchange::MarketPosition& p) { return p.ticker != *ticker; });
              }
              return page_of<exchange::PositionsPage>(std::move(all), &exchange::PositionsPage::market_positions, r);
            }),
      route(Method::Get, "/portfolio/fills", false, true,
            [ex](const Request& r) {
              std::optional<std::int64_t> min_ts;
              if (auto text = query_value(r, "min_ts")) {
                std::int64_t seconds = 0;
                if (parse_decimal(*text, seconds) != DecimalText::Ok) {
                  return error(400, "invalid_parameters", "min_ts is not a number of seconds");
                }
                min_ts = seconds;
              }
              return page_of<exchange::FillsPage>(ex->fills(min_ts), &exchange::FillsPage::fills, r);
            }),
      route(Method::Get, "/portfolio/settlements", false, true,
            [ex](const Request& r) {
              return page_of<exchange::SettlementsPage>(ex->settlements(), &exchange::SettlementsPage::settlements, r);
            }),
      route(Method::Get, "/portfolio/orders", false, true,
            [ex](const Request& r) {
              return page_of<exchange::OrdersPage>(ex->orders(query_value(r, "ticker")), &exchange::OrdersPage::orders, r);
            }),
      route(Method::Get, "/portfolio/orders/{order_id}", false, true,
            [ex](const Request& r) {
              auto o = ex->order(r.params.at(0));
              if (!o) return error(404, "not_found", "no order " + r.params.at(0));
              return ok(exchange::OrderReply{std::move(*o)});
            }),
      route(Method::Post, "/portfolio/events/orders", true, true,
            [ex, gate](const Request& r) {
              auto doc = json::parse(r.body);
              if (!doc) return error(400, "invalid_parameters", "the body is not JSON");
              auto order = json::read<exchange::CreateOrder>(*doc);
              if (!order) return error(400, "invalid_parameters", order.error().text());
              if (const auto& seen = gate->service().on_order) {
                if (auto refused = seen(*order)) return error(503, "service_unavailable", *refused);
              }
              auto placed = ex->create(*order, Clock::now());
              if (!placed) return refused(placed.error());
              if (auto kept = gate->keep_account(); !kept) return kept.error();
              if (Gate::take(gate->faults().lose_created_replies)) {
                // Placed, but the answer comes after the client has given up on it.
                std::this_thread::sleep_for(std::chrono::milliseconds(gate->faults().lost_reply_delay_ms.load()));
              }
              json::Value reply = json::Value::object();
              reply.set("order_id", json::Value::text(placed->order_id));
              reply.set("client_order_id", json::Value::optional_text(placed->client_order_id));
              reply.set("fill_count", json::Value::text(exchange::format_contracts(placed->fill_count_fp)));
              reply.set("remaining_count", json::Value::text(exchange::format_contracts(placed->remaining_count_fp)));
              reply.set("ts_ms", json::Value::integer(unix_millis(now())));
              return api::json_reply(json::to_text(reply), 201);
            }),
      route(Method::Delete, "/portfolio/events/orders/{order_id}", true, true,
            [ex, gate](const Request& r) {
              auto canceled = ex->cancel(r.params.at(0), Clock::now());
              if (!canceled) return refused(canceled.error());
              if (auto kept = gate->keep_account(); !kept) return kept.error();
              json::Value reply = json::Value::object();
              reply.set("order_id", json::Value::text(canceled->order_id));
              reply.set("client_order_id", json::Value::optional_text(canceled->client_order_id));
              reply.set("ts_ms", json::Value::integer(unix_millis(now())));
              return api::json_reply(json::to_text(reply));
            },
            exchange::cancel_cost),
  };
}

}  // namespace moonwake::paper
