/*
 * Serves the exchange's HTTP API from a PaperExchange. routes() builds one Gate, which all routes
 * share, and wraps each handler in the same sequence: admission, a check for stale market data,
 * the signature where one is needed, the handler, and last a connection cut on purpose if one is
 * due. Handlers turn records into JSON and fill in the fields the records leave out; reply() then
 * strips nulls, so filling has to come first. Orders and cancels are saved through the Gate before
 * they are answered. serve() starts a server on these routes and has refusal() put the frame's own
 * errors into the exchange's form.
 */
#include "paper/routes.hpp"

#include <limits>
#include <map>
#include <thread>

#include "net/pacing.hpp"
#include "net/request_text.hpp"
#include "shared/json.hpp"
#include "shared/text.hpp"
#include "shared/time.hpp"

namespace moonwake::paper {

namespace {

using net::Body;
using net::Method;
using net::Reply;
using net::Request;
using net::Token;

// What has no value is left out, as the exchange leaves it out: its models type few optional
// fields as possibly null, and the engine reads an absent field as it reads a null one.
void drop_nulls(json::Value& v) {
  // Only object members are removed; a null item of an array keeps its place, so the items after
  // it do not shift. {"a":null,"b":[null,{"c":null}]} becomes {"b":[null,{}]}.
  if (v.is_object()) {
    std::erase_if(v.members, [](const json::Value::Member& m) { return m.second.is_null(); });
    for (auto& [key, member] : v.members) drop_nulls(member);
  } else if (v.kind == json::Value::Kind::Array) {
    for (auto& item : v.items) drop_nulls(item);
  }
}

// Takes the value by copy or move, since the nulls are stripped in place. A field the client must
// see has to be filled before this call, or a null one vanishes from the answer.
Reply reply(json::Value v, unsigned status = 200) {
  drop_nulls(v);
  return net::json_reply(json::to_text(v), status);
}

// A record as a JSON value, to be completed.
template <class T>
json::Value value_of(const T& record) {
  // Goes through the record's JSON text, so the value has the same field names and number forms as
  // the text. The parse result is used without a test, which rests on to_text writing valid JSON.
  return std::move(*json::parse(json::to_text(record)));
}

Reply error(unsigned status, std::string code, std::string message) {
  return reply(value_of(exchange::ErrorReply{{std::move(code), std::move(message), std::nullopt}}), status);
}

Reply refused(const Refusal& r) { return error(r.status, r.code, r.message); }

// The exchange's answer when the budget cannot cover a request.
Reply too_many_requests() { return net::json_reply(R"({"error":"too many requests"})", 429); }

// The first pair with the key wins, and a missing key gives nullopt. The query is parsed again at
// each call, so a handler that needs a value in a loop should read it once before.
std::optional<std::string> query_value(const Request& request, std::string_view key) {
  for (auto& [k, v] : net::parse_form(request.query)) {
    if (k == key) return v;
  }
  return std::nullopt;
}

// A limit that is missing, unreadable or zero falls back without an error, and a large one is cut
// down. With the usual 100 and 1000, "abc" gives 100, "0" gives 100, "250" gives 250 and "5000"
// gives 1000.
std::size_t page_limit(const Request& request, std::size_t fallback, std::size_t most) {
  auto text = query_value(request, "limit");
  std::size_t n = 0;
  if (!text || parse_decimal(*text, n) != DecimalText::Ok || n == 0) return fallback;
  return std::min(n, most);
}

// A page of a list from the offset the cursor holds, and the next cursor: empty at the end, as
// the exchange ends its lists. The refusal when the cursor is not one of ours.
template <class Item>
Expected<std::pair<std::vector<Item>, std::string>, Reply> page_of(std::vector<Item> all, const Request& request,
                                                                  std::size_t fallback = 100, std::size_t most = 1000) {
  // The cursor is a plain offset into the list built for this request, so pages join up only while
  // the list keeps its order and the client repeats its filters. With 250 items and a limit of
  // 100, no cursor gives items 0 to 99 and the cursor "100"; "200" gives items 200 to 249 and an
  // empty cursor. An offset equal to the size is accepted and gives an empty page.
  std::size_t from = 0;
  if (auto cursor = query_value(request, "cursor"); cursor && !cursor->empty()) {
    if (parse_decimal(*cursor, from) != DecimalText::Ok || from > all.size()) {
      return unexpected(error(400, "invalid_parameters", "the cursor is not one of ours"));
    }
  }
  // The sum cannot overflow: the offset is no larger than the list and the limit no larger than
  // the given maximum.
  std::size_t to = std::min(all.size(), from + page_limit(request, fallback, most));
  // The items are moved out of the list, which this function owns as a parameter; a caller that
  // passed its list with std::move must have finished reading it.
  std::vector<Item> page(std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(from)),
                         std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(to)));
  return std::pair{std::move(page), to < all.size() ? std::to_string(to) : std::string()};
}

// --- Replies as the exchange's published models have them ---------------------------------
// The paper exchange keeps the records the engine reads; a reply adds what the models mark
// required besides, each where the record leaves it out, so a field the record comes to carry
// (a followed market's own, say) is the one that is written.

json::Value* member(json::Value& object, std::string_view key) {
  // Gives a pointer into the object itself, or null when the key is absent. Use it before the
  // object gains or loses members, which may move them.
  for (auto& [k, v] : object.members) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Sets `key` where the object lacks it or holds null.
void fill(json::Value& object, std::string_view key, json::Value v) {
  // A value already there wins, so a default never replaces what the record carries. Where one
  // default is read from another field, that field must be filled first.
  if (json::Value* there = member(object, key)) {
    if (there->is_null()) *there = std::move(v);
    return;
  }
  object.set(std::string(key), std::move(v));
}

// A field that is absent, null or of another kind gives the fallback, so the result is a text
// value in every case.
json::Value text_of(const json::Value& object, std::string_view key, std::string fallback = {}) {
  const json::Value* v = object.find(key);
  return json::Value::text(v && v->kind == json::Value::Kind::String ? v->string : std::move(fallback));
}

// Made through value_of, so that a filled zero is written in the same form as a real amount or
// count.
const json::Value zero_dollars = value_of(Dollars{});
const json::Value zero_contracts = value_of(Contracts{});

std::int64_t unix_seconds(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The one account of the paper exchange, as the exchange names a user.
constexpr std::string_view paper_user_id = "5a9e2f4c-1d3b-4c8e-9f70-0a1b2c3d4e5f";

// What the models require of a market. An empty side of the book quotes a bid of nothing and an
// ask of a whole dollar: no price at which a buyer would gain.
json::Value market_value(const PaperExchange& ex, const exchange::Market& m) {
  json::Value v = value_of(m);
  fill(v, "market_type", json::Value::text("binary"));
  fill(v, "yes_sub_title", json::Value::text(""));
  // Reads the field the line above has filled, so the order counts: a market with its own YES
  // subtitle shows it for NO too, and one without shows an empty text for both. The created and
  // updated times below work the same way.
  fill(v, "no_sub_title", text_of(v, "yes_sub_title"));
  fill(v, "created_time", json::Value::text(m.open_time));
  fill(v, "updated_time", text_of(v, "created_time"));
  fill(v, "latest_expiration_time", json::Value::text(m.close_time));
  fill(v, "settlement_timer_seconds", json::Value::integer(ex.settlement_delay().count()));
  fill(v, "yes_bid_dollars", zero_dollars);
  fill(v, "yes_ask_dollars", value_of(one_dollar));
  fill(v, "no_bid_dollars", zero_dollars);
  fill(v, "no_ask_dollars", value_of(one_dollar));
  // The sizes at the best prices, from the book: the YES ask is the best NO bid.
  auto book = ex.order_book(m.ticker, 1);
  // The levels run from the lowest price to the highest, as draw_book lays them, so the best bid
  // is the last one. A missing book, an absent side and an empty side all give a size of zero, in
  // line with the prices of nothing and a whole dollar filled above.
  auto best_size = [](const std::optional<std::vector<exchange::PriceLevel>>& side) {
    return side && !side->empty() ? value_of(side->back().count) : zero_contracts;
  };
  fill(v, "yes_bid_size_fp", best_size(book ? book->yes_dollars : std::nullopt));
  fill(v, "yes_ask_size_fp", best_size(book ? book->no_dollars : std::nullopt));
  fill(v, "last_price_dollars", zero_dollars);
  fill(v, "volume_fp", zero_contracts);
  // The pointer is not null here because the line above has made sure of volume_fp, and the value
  // is copied into the argument before fill() touches the object.
  fill(v, "volume_24h_fp", *member(v, "volume_fp"));
  fill(v, "result", json::Value::text(""));
  fill(v, "can_close_early", json::Value::boolean_value(false));
  fill(v, "open_interest_fp", zero_contracts);
  fill(v, "notional_value_dollars", value_of(one_dollar));
  fill(v, "previous_yes_bid_dollars", zero_dollars);
  fill(v, "previous_yes_ask_dollars", zero_dollars);
  fill(v, "previous_price_dollars", zero_dollars);
  fill(v, "expiration_value", json::Value::text(""));
  fill(v, "rules_primary",
       json::Value::text("A market of the paper exchange: it settles Yes or No when it closes, as its paper world draws."));
  fill(v, "rules_secondary", json::Value::text(""));
  // The structure's name and the single range below tell the client the same thing, one-cent steps
  // from 0 to 1 dollar, so they have to change together.
  fill(v, "price_level_structure", json::Value::text("linear_cent"));
  fill(v, "price_ranges", json::Value::array({json::Value::object()
                                                  .set("start", zero_dollars)
                                                  .set("end", value_of(one_dollar))
                                                  .set("step", value_of(Dollars::from_cents(1)))}));
  return v;
}

json::Value market_values(const PaperExchange& ex, const std::vector<exchange::Market>& markets) {
  json::Value list = json::Value::array();
  list.items.reserve(markets.size());
  for (const auto& m : markets) list.items.push_back(market_value(ex, m));
  return list;
}

// The shard of each market a reply names, read from its listing once per reply (0, the
// exchange's main one, where the listing names none).
class Shards {
 public:
  // Keeps a reference only, so it must not outlive the exchange. Handlers make one on the stack
  // for each reply, which also keeps the map to one thread without a lock.
  explicit Shards(const PaperExchange& ex) : ex_(ex) {}
  json::Value operator()(const std::string& ticker) {
    // The entry goes in as 0 before the lookup, so a market that is not found, or names no shard,
    // is remembered as 0 and not looked up again for this reply.
    auto [at, fresh] = known_.try_emplace(ticker, 0);
    if (fresh) {
      if (auto m = ex_.market(ticker)) {
        json::Value v = value_of(*m);
        // Read from the JSON form of the listing, and taken only when it is an unsigned number;
        // another kind leaves the 0 in place.
        if (const json::Value* index = v.find("exchange_index"); index && index->kind == json::Value::Kind::UInt) {
          at->second = static_cast<std::int64_t>(index->uint_value);
        }
      }
    }
    return json::Value::integer(at->second);
  }

 private:
  const PaperExchange& ex_;
  std::map<std::string, std::int64_t> known_;
};

json::Value order_value(const exchange::Order& o) {
  json::Value v = value_of(o);
  fill(v, "user_id", json::Value::text(std::string(paper_user_id)));
  fill(v, "client_order_id", json::Value::text(""));
  fill(v, "type", json::Value::text("limit"));
  // The two sides of a contract add up to one dollar, so a YES price of 0.35 is written as a NO
  // price of 0.65.
  fill(v, "no_price_dollars", value_of(one_dollar - o.yes_price_dollars));
  // Only for a record without an initial count: 3 filled and 7 remaining give 10. An order
  // canceled when its market closes has its remaining count set to zero, so for it this sum would
  // be the filled part alone.
  fill(v, "initial_count_fp", value_of(o.fill_count_fp + o.remaining_count_fp));
  for (const char* key : {"taker_fill_cost_dollars", "maker_fill_cost_dollars", "taker_fees_dollars", "maker_fees_dollars"}) {
    fill(v, key, zero_dollars);
  }
  return v;
}

json::Value fill_value(const exchange::Fill& f, Shards& shards) {
  json::Value v = value_of(f);
  // A record without a trade id of its own is given its fill id, so the field is there and tells
  // fills apart as well as the fill id does.
  fill(v, "trade_id", json::Value::text(f.fill_id));
  fill(v, "market_ticker", json::Value::text(f.ticker));
  fill(v, "exchange_index", shards(f.ticker));
  fill(v, "no_price_dollars", value_of(one_dollar - f.yes_price_dollars));
  fill(v, "is_taker", json::Value::boolean_value(false));
  fill(v, "fee_cost", zero_dollars);
  // The time in whole seconds, rounded down: a fill at 12:00:00.9 gets the second of 12:00:00.
  // Without a creation time, or with one that cannot be parsed, ts is left out rather than
  // guessed.
  if (f.created_time) {
    if (auto at = parse_rfc3339(*f.created_time)) {
      fill(v, "ts", json::Value::integer(std::chrono::floor<std::chrono::seconds>(*at).time_since_epoch().count()));
    }
  }
  return v;
}

json::Value settlement_value(const exchange::Settlement& s, Shards& shards) {
  // Defaults only fill gaps here: settle() already writes the cost on the side that was held and
  // zero on the other. In the value at the end, a result other than "yes" pays a YES contract 0.
  json::Value v = value_of(s);
  fill(v, "exchange_index", shards(s.ticker));
  fill(v, "event_ticker", json::Value::text(""));
  fill(v, "yes_total_cost_dollars", zero_dollars);
  fill(v, "no_total_cost_dollars", zero_dollars);
  fill(v, "fee_cost", zero_dollars);
  // What one YES contract paid, in cents as revenue is.
  fill(v, "value", json::Value::integer(s.market_result == "yes" ? 100 : 0));
  return v;
}

// An event as the exchange lists it, made from its markets (the paper exchange keeps markets
// only). Each paper market settles on its own draw, so no event promises a single winner.
json::Value event_value(const PaperExchange& ex, const std::vector<exchange::Market>& markets,
                        const std::map<std::string, std::string>& category_of, bool nested) {
  // Needs at least one market. The list route gets its groups from by_event, which makes a group
  // only when it has a market to put in, and the single event route answers 404 before calling
  // this with none. The event's series and title are those of this first market.
  const exchange::Market& first = markets.front();
  json::Value v = json::Value::object();
  v.set("event_ticker", json::Value::text(first.event_ticker));
  v.set("series_ticker", json::Value::text(first.series_ticker.value_or("")));
  v.set("sub_title", json::Value::text(""));
  v.set("title", json::Value::text(first.title.value_or(first.event_ticker)));
  v.set("collateral_return_type", json::Value::text("binary"));
  v.set("mutually_exclusive", json::Value::boolean_value(false));
  // A series without a known category leaves the field out of the reply instead of sending an
  // empty one.
  if (auto c = category_of.find(first.series_ticker.value_or("")); c != category_of.end()) {
    v.set("category", json::Value::text(c->second));
  }
  v.set("settlement_sources", json::Value::array());
  if (nested) v.set("markets", market_values(ex, markets));
  return v;
}

// The listed markets grouped by event, in event ticker order.
std::map<std::string, std::vector<exchange::Market>> by_event(std::vector<exchange::Market> markets) {
  // The map's sorted order is what the offset cursor of the events list leans on: the same markets
  // give the same order at each request.
  std::map<std::string, std::vector<exchange::Market>> out;
  for (auto& m : markets) out[m.event_ticker].push_back(std::move(m));
  return out;
}

std::map<std::string, std::string> categories(const PaperExchange& ex) {
  // emplace keeps the first category should a series come up twice.
  std::map<std::string, std::string> out;
  for (auto& [series, category] : ex.series_of(std::nullopt)) out.emplace(series, category);
  return out;
}

// Passed as the limit where a handler needs the whole list, because it groups the markets by event
// before it cuts pages.
constexpr std::size_t everything = std::numeric_limits<std::size_t>::max();

// Only the exact text "true" counts; "1", "True" and a missing key are all false.
bool flag(const Request& request, std::string_view key) { return query_value(request, key) == "true"; }

// A reply whose connection drops in the middle: the head and a first piece go out, then the
// body fails and the frame closes the connection, as a reset would.
Reply cut_short(Reply reply) {
  // Half the body goes out as the first piece, 100 bytes of a 200 byte reply, and the source then
  // fails the first time it is asked for more. It never ends normally, so the client cannot take
  // the half for a whole reply.
  class Cut : public net::BodySource {
   public:
    Step next(std::string&) override { return Step::Failed; }
  };
  reply.body = reply.body.substr(0, reply.body.size() / 2);
  reply.stream = std::make_shared<Cut>();
  return reply;
}

// The exchange's name of a category, as its series carry it.
std::string exchange_category(const std::string& word) {
  // Several words may share one name, so the mapping cannot be turned back. A word not listed here
  // is passed on as it is.
  if (word == "weather") return "Climate and Weather";
  if (word == "political") return "Politics";
  if (word == "nhl" || word == "nba" || word == "mlb") return "Sports";
  return word;
}

class Gate {
 public:
  // The rates are read from service_ because s has been moved from by then. This works only while
  // service_ is declared before the two buckets, since members are initialised in the order of
  // declaration.
  explicit Gate(std::shared_ptr<PaperService> s)
      : service_(std::move(s)),
        reads_(exchange::budget_of(service_->access.tier).read_per_second),
        writes_(exchange::budget_of(service_->access.tier).write_per_second) {}

  // What every request meets before its handler: latency, injected failures and the budget.
  const PaperService& service() const { return *service_; }

  std::optional<Reply> admit(bool write, double cost) {
    auto& f = *service_->faults;
    // Comes first, so that refusals are delayed as well as answers. It sleeps on the thread that
    // handles the request, which is held for that long.
    if (int ms = f.latency_ms.load(); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    // Each failure uses up one of its count: with the count at 3, the next three requests get a
    // 503 and the fourth goes on. Server errors are used up before the 429s below, so with both
    // set a request spends only one of the two.
    if (take(f.server_errors)) return error(503, "service_unavailable", "the paper exchange is failing on purpose");
    if (take(f.too_many_requests)) return too_many_requests();
    // Unlike stale data, which holds back only some routes, this refuses every route, the
    // account's included. It is tested ahead of the budget, so a request refused here spends no
    // tokens.
    if (auto why = service_->readiness->why()) return error(503, "service_unavailable", *why);
    // The exchange refuses what its bucket cannot cover now, rather than queueing it.
    if ((write ? writes_ : reads_).reserve(cost).count() > 0) return too_many_requests();
    return std::nullopt;
  }

  // The account kept before a change is answered; a refusal to say so when it cannot be. The
  // order stands all the same: the engine's retry finds it by its client id.
  Expected<Done, Reply> keep_account() const {
    // The hook is there only when an account file was given; without it there is nothing to save
    // and the change can be answered at once.
    if (!service_->keep_account) return Done{};
    auto kept = service_->keep_account();
    if (!kept) return unexpected(error(503, "service_unavailable", "the paper account cannot be saved: " + kept.error()));
    return Done{};
  }

  // The signature of a portfolio request, as the exchange checks it.
  std::optional<Reply> check_signature(const Request& request, std::string_view method, std::string_view path) {
    // The cheap tests come first and the signature last. All failures are a 401 with the same
    // code, and only the message tells which test refused.
    const auto& access = service_->access;
    std::string_view key_id = request.header(exchange::key_header);
    std::string_view stamp = request.header(exchange::timestamp_header);
    std::string_view signature = request.header(exchange::signature_header);
    std::int64_t at = 0;
    auto unauthorized = [](std::string message) { return error(401, "authentication_error", std::move(message)); };
    if (key_id.empty() || stamp.empty() || signature.empty()) return unauthorized("missing authentication headers");
    // Compared only when a key id is configured; otherwise an id that is not empty passes this
    // line and the signature decides.
    if (access.key_id && key_id != *access.key_id) return unauthorized("unknown API key");
    if (parse_decimal(stamp, at) != DecimalText::Ok) return unauthorized("the timestamp is not milliseconds");
    // The stamp may be early or late by the same amount, and one that is off by exactly the
    // allowed skew still passes.
    if (std::abs(unix_millis(now()) - at) > std::chrono::milliseconds(access.clock_skew).count()) {
      return unauthorized("the timestamp is too far from the exchange's clock");
    }
    // With no public key configured, each signed request is refused, so the portfolio routes
    // answer only when the service was given a key. The signature is verified over the parsed
    // timestamp, the method and the path.
    if (!access.key || !access.key->verify(at, method, path, signature)) return unauthorized("invalid signature");
    return std::nullopt;
  }

  PaperExchange& exchange() { return *service_->exchange; }
  Faults& faults() { return *service_->faults; }

  // Uses up one of a fault's count; false when none is left.
  static bool take(std::atomic<int>& count) {
    // A failed exchange puts the current count into n, and the loop then tests it against zero
    // again. Two requests therefore cannot both take the last one, and the count does not go below
    // zero as it could with a plain decrement.
    int n = count.load();
    while (n > 0) {
      if (count.compare_exchange_weak(n, n - 1)) return true;
    }
    return false;
  }

 private:
  std::shared_ptr<PaperService> service_;
  net::TokenBucket reads_;
  net::TokenBucket writes_;
};

}  // namespace

net::Router routes(std::shared_ptr<PaperService> service) {
  // One Gate for all routes, so that they draw on the same read and write budgets and the same
  // fault counts. The wrapped handlers share its ownership, which keeps the service alive as long
  // as the routes are.
  auto gate = std::make_shared<Gate>(std::move(service));
  const std::string prefix(api_prefix);

  // A route of the exchange: admitted, signed where the exchange signs, then handled.
  auto route = [gate, prefix](Method method, std::string path, bool write, bool signed_,
                              std::function<Reply(const Request&)> handle, double cost = exchange::default_cost) {
    // The verb and the test below are worked out once per route, on the path before the prefix is
    // put in front. The test by prefix takes in the order book under /markets/{ticker}; a cancel
    // is a DELETE, so it still goes through while market data is stale.
    std::string verb(net::method_name(method));
    // What stale market data holds back: its reads and new orders, never the account's reads.
    const bool needs_market_data = path.starts_with("/markets") || path.starts_with("/events") ||
                                   (method == Method::Post && path == "/portfolio/events/orders");
    net::Handler h = [gate, handle = std::move(handle), write, signed_, cost, verb, needs_market_data](
                         const Request& request) {
      // Admission comes before the other checks, so a request refused further down, for stale data
      // or a bad signature, has already spent its tokens.
      if (auto refusal = gate->admit(write, cost)) return std::move(*refusal);
      if (needs_market_data) {
        if (auto why = gate->service().readiness->stale()) return error(503, "service_unavailable", *why);
      }
      // The signature covers the path exactly as the client sent it.
      if (signed_) {
        if (auto refusal = gate->check_signature(request, verb, request.path)) return std::move(*refusal);
      }
      Reply reply = handle(request);
      // Tested after the handler has run, so what the request changed stands although the client
      // sees a broken connection. An order whose reply is cut here has been placed and saved.
      if (Gate::take(gate->faults().reset_connections)) return cut_short(std::move(reply));
      return reply;
    };
    // Signed routes are Public to the frame too: their check is the one made inside the wrapped
    // handler. Only a POST takes a body, and it has to be JSON.
    return net::Route{method, prefix + path, Token::Public, method == Method::Post ? Body::Json : Body::None,
                      std::move(h)};
  };

  // A plain pointer is enough for the handlers: the wrapper around each of them holds the Gate,
  // which holds the service and so the exchange. The service's exchange must not be replaced once
  // the routes are made.
  PaperExchange* ex = &gate->exchange();
  return {
      route(Method::Get, "/exchange/status", false, false,
            [ex](const Request&) { return reply(value_of(ex->status())); }),
      route(Method::Get, "/series", false, false,
            [ex](const Request& r) {
              json::Value list = json::Value::array();
              auto wanted = query_value(r, "category");
              for (auto& [ticker, word] : ex->series_of(std::nullopt)) {
                std::string category = exchange_category(word);
                // The filter is compared with the exchange's name, not the word kept here:
                // "Sports" lists the nhl, nba and mlb series, while "nhl" lists none.
                if (wanted && *wanted != category) continue;
                // Titled as its markets are; each series lists an event a day, at the taker fee.
                auto some = ex->markets(std::nullopt, ticker, std::nullopt, {}, 1, std::nullopt).first;
                std::string title = some.empty() ? ticker : some.front().title.value_or(ticker);
                list.items.push_back(json::Value::object()
                                         .set("ticker", json::Value::text(ticker))
                                         .set("frequency", json::Value::text("daily"))
                                         .set("title", json::Value::text(std::move(title)))
                                         .set("category", json::Value::text(category))
                                         .set("categories", json::Value::array({json::Value::text(category)}))
                                         .set("tags", json::Value::array())
                                         .set("settlement_sources", json::Value::array())
                                         .set("contract_url", json::Value::text(""))
                                         .set("contract_terms_url", json::Value::text(""))
                                         .set("fee_type", json::Value::text("quadratic"))
                                         .set("fee_multiplier", json::Value::integer(1))
                                         .set("additional_prohibitions", json::Value::array()));
              }
              return reply(json::Value::object().set("series", std::move(list)));
            }),
      route(Method::Get, "/markets", false, false,
            [ex](const Request& r) {
              std::vector<std::string> tickers;
              if (auto csv = query_value(r, "tickers")) {
                std::string_view rest = *csv;
                // Splits at commas: "A,B" gives two tickers and "A," only one, as nothing is left
                // after the comma. An empty item in the middle, as in "A,,B", is passed on as an
                // empty ticker. The views point into csv, which lives until the end of this block.
                while (!rest.empty()) {
                  auto comma = rest.find(',');
                  tickers.emplace_back(rest.substr(0, comma));
                  rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
                }
              }
              // markets() does the paging itself here, so its cursor is handed through in both
              // directions without being read, and page_of is not used.
              auto [markets, next] = ex->markets(query_value(r, "status"), query_value(r, "series_ticker"),
                                                 query_value(r, "event_ticker"), tickers, page_limit(r, 100, 1000),
                                                 query_value(r, "cursor"));
              return reply(json::Value::object()
                               .set("markets", market_values(*ex, markets))
                               .set("cursor", json::Value::text(next.value_or(""))));
            }),
      route(Method::Get, "/markets/{ticker}", false, false,
            [ex](const Request& r) {
              auto m = ex->market(r.params.at(0));
              if (!m) return error(404, "not_found", "no market " + r.params.at(0));
              return reply(json::Value::object().set("market", market_value(*ex, *m)));
            }),
      route(Method::Get, "/markets/{ticker}/orderbook", false, false,
            [ex](const Request& r) {
              std::size_t depth = 0;
              // An unreadable depth is not refused, since the result of the parse is ignored; a
              // bad cursor or min_ts gets a 400 instead.
              if (auto d = query_value(r, "depth")) (void)parse_decimal(*d, depth);
              auto book = ex->order_book(r.params.at(0), depth);
              if (!book) return error(404, "not_found", "no market " + r.params.at(0));
              // An empty side is an empty list, never absent.
              json::Value v = value_of(*book);
              // Has to happen before reply(), which would otherwise drop a side that is null.
              fill(v, "yes_dollars", json::Value::array());
              fill(v, "no_dollars", json::Value::array());
              return reply(json::Value::object().set("orderbook_fp", std::move(v)));
            }),
      route(Method::Get, "/events", false, false,
            [ex](const Request& r) {
              // All matching markets are fetched and grouped before the page is cut, so the limit
              // counts events and an event's markets are not split between two pages. The status
              // filter works on markets: an event shows only those of its markets that match, and
              // is missing when none do.
              auto markets =
                  ex->markets(query_value(r, "status"), query_value(r, "series_ticker"), std::nullopt, {}, everything, std::nullopt)
                      .first;
              std::vector<std::vector<exchange::Market>> events;
              for (auto& [ticker, of_event] : by_event(std::move(markets))) events.push_back(std::move(of_event));
              auto page = page_of(std::move(events), r, 200, 200);
              if (!page) return std::move(page.error());
              auto category_of = categories(*ex);
              json::Value list = json::Value::array();
              for (const auto& of_event : page->first) {
                list.items.push_back(event_value(*ex, of_event, category_of, flag(r, "with_nested_markets")));
              }
              return reply(json::Value::object().set("events", std::move(list)).set("cursor", json::Value::text(page->second)));
            }),
      route(Method::Get, "/events/{event_ticker}", false, false,
            [ex](const Request& r) {
              auto markets = ex->markets(std::nullopt, std::nullopt, r.params.at(0), {}, everything, std::nullopt).first;
              // Events are not stored, only their markets, so an event without markets cannot be
              // told from one that does not exist.
              if (markets.empty()) return error(404, "not_found", "no event " + r.params.at(0));
              json::Value event = event_value(*ex, markets, categories(*ex), flag(r, "with_nested_markets"));
              // The markets are listed beside the event in any case; with_nested_markets puts them
              // inside it as well.
              return reply(json::Value::object().set("event", std::move(event)).set("markets", market_values(*ex, markets)));
            }),
      route(Method::Get, "/portfolio/balance", false, true,
            [ex](const Request&) {
              auto b = ex->balance();
              json::Value v = value_of(b);
              // The record's balance is in cents: 12345 is written as 123.45 dollars when the
              // record has no dollar amount of its own.
              fill(v, "balance_dollars", value_of(Dollars::from_cents(b.balance)));
              fill(v, "updated_ts", json::Value::integer(unix_seconds(Clock::now())));
              return reply(std::move(v));
            }),
      route(Method::Get, "/portfolio/positions", false, true,
            [ex](const Request& r) {
              auto all = ex->positions();
              auto ticker = query_value(r, "ticker");
              auto event = query_value(r, "event_ticker");
              // Filled before the list is filtered, because the filter by event looks tickers up
              // here. A position whose market is no longer found gets an empty event ticker, so a
              // filter that names an event leaves it out.
              std::map<std::string, std::string> event_of;
              for (const auto& p : all) {
                auto m = ex->market(p.ticker);
                event_of[p.ticker] = m ? m->event_ticker : std::string();
              }
              std::erase_if(all, [&](const exchange::MarketPosition& p) {
                return (ticker && p.ticker != *ticker) || (event && event_of[p.ticker] != *event);
              });
              // A position was last changed by its last fill; the contracts each fill traded.
              std::map<std::string, std::string> last_fill;
              // Counts add up whichever way a fill went: buying 10 and selling 4 makes 14 traded,
              // not 6 held. For the time above, the last fill in the order fills() returns them
              // wins.
              std::map<std::string, Contracts> traded;
              for (const auto& f : ex->fills()) {
                if (f.created_time) last_fill[f.ticker] = *f.created_time;
                traded[f.ticker] += f.count_fp;
              }
              struct EventTotals {
                Dollars cost, exposure, realized, fees;
                Contracts shares;
              };
              std::map<std::string, EventTotals> events;
              // The totals have to be taken before page_of, which moves the positions away. They
              // cover all positions that pass the filters, not just the page: exposures of 3.00
              // and 2.00 in one event make 5.00, even if the two positions land on different
              // pages.
              for (const auto& p : all) {
                auto& e = events[event_of[p.ticker]];
                e.cost += p.total_traded_dollars.value_or(Dollars{});
                e.exposure += p.market_exposure_dollars;
                e.realized += p.realized_pnl_dollars.value_or(Dollars{});
                e.fees += p.fees_paid_dollars.value_or(Dollars{});
                e.shares += traded[p.ticker];
              }
              auto page = page_of(std::move(all), r);
              if (!page) return std::move(page.error());
              Shards shards(*ex);
              json::Value positions = json::Value::array();
              for (const auto& p : page->first) {
                json::Value v = value_of(p);
                fill(v, "exchange_index", shards(p.ticker));
                fill(v, "total_traded_dollars", zero_dollars);
                fill(v, "realized_pnl_dollars", zero_dollars);
                fill(v, "fees_paid_dollars", zero_dollars);
                auto last = last_fill.find(p.ticker);
                // A position with no fill that carries a time is given the time of this request
                // instead.
                fill(v, "last_updated_ts", json::Value::text(last != last_fill.end() ? last->second : rfc3339(Clock::now())));
                positions.items.push_back(std::move(v));
              }
              json::Value event_positions = json::Value::array();
              // These are not paged: each page of positions repeats the totals of all matching
              // events, and the cursor below counts market positions only.
              for (const auto& [event_ticker, e] : events) {
                event_positions.items.push_back(json::Value::object()
                                             .set("event_ticker", json::Value::text(event_ticker))
                                             .set("total_cost_dollars", value_of(e.cost))
                                             .set("total_cost_shares_fp", value_of(e.shares))
                                             .set("event_exposure_dollars", value_of(e.exposure))
                                             .set("realized_pnl_dollars", value_of(e.realized))
                                             .set("fees_paid_dollars", value_of(e.fees)));
              }
              return reply(json::Value::object()
                               .set("market_positions", std::move(positions))
                               .set("event_positions", std::move(event_positions))
                               .set("cursor", json::Value::text(page->second)));
            }),
      route(Method::Get, "/portfolio/fills", false, true,
            [ex](const Request& r) {
              std::optional<std::int64_t> min_ts;
              if (auto text = query_value(r, "min_ts")) {
                std::int64_t seconds = 0;
                // Refused rather than ignored, because without the bound the client would get
                // every fill and take them for the recent ones.
                if (parse_decimal(*text, seconds) != DecimalText::Ok) {
                  return error(400, "invalid_parameters", "min_ts is not a number of seconds");
                }
                min_ts = seconds;
              }
              // The bound is applied before the page is cut, so the cursor counts within the
              // shorter list and the client has to send the same min_ts with each page.
              auto page = page_of(ex->fills(min_ts), r);
              if (!page) return std::move(page.error());
              Shards shards(*ex);
              json::Value fills = json::Value::array();
              for (const auto& f : page->first) fills.items.push_back(fill_value(f, shards));
              return reply(json::Value::object().set("fills", std::move(fills)).set("cursor", json::Value::text(page->second)));
            }),
      route(Method::Get, "/portfolio/settlements", false, true,
            [ex](const Request& r) {
              auto page = page_of(ex->settlements(), r);
              if (!page) return std::move(page.error());
              // Made anew for each reply, so a page with many settlements of one market reads its
              // listing once, and the next request sees a changed listing.
              Shards shards(*ex);
              json::Value settlements = json::Value::array();
              for (const auto& s : page->first) settlements.items.push_back(settlement_value(s, shards));
              return reply(json::Value::object()
                               .set("settlements", std::move(settlements))
                               .set("cursor", json::Value::text(page->second)));
            }),
      route(Method::Get, "/portfolio/orders", false, true,
            [ex](const Request& r) {
              // The cursor counts within the orders of the asked ticker, so it has to be sent back
              // with the same ticker.
              auto page = page_of(ex->orders(query_value(r, "ticker")), r);
              if (!page) return std::move(page.error());
              json::Value orders = json::Value::array();
              for (const auto& o : page->first) orders.items.push_back(order_value(o));
              return reply(json::Value::object().set("orders", std::move(orders)).set("cursor", json::Value::text(page->second)));
            }),
      route(Method::Get, "/portfolio/orders/{order_id}", false, true,
            [ex](const Request& r) {
              auto o = ex->order(r.params.at(0));
              if (!o) return error(404, "not_found", "no order " + r.params.at(0));
              return reply(json::Value::object().set("order", order_value(*o)));
            }),
      route(Method::Post, "/portfolio/events/orders", true, true,
            [ex, gate](const Request& r) {
              auto doc = json::parse(r.body);
              if (!doc) return error(400, "invalid_parameters", "the body is not JSON");
              // Bad JSON and JSON that does not fit an order both give a 400, but only the second
              // tells the client what is wrong with it.
              auto order = json::read<exchange::CreateOrder>(*doc);
              if (!order) return error(400, "invalid_parameters", order.error().text());
              // Runs before create(), so when the hook refuses, nothing has been placed and the
              // client may simply try again. With a followed market this is where the order's book
              // is read afresh; the seeded world sets no hook.
              if (const auto& seen = gate->service().on_order) {
                if (auto refused = seen(*order)) return error(503, "service_unavailable", *refused);
              }
              auto placed = ex->create(*order, Clock::now());
              // A refused order returns here, before the account is saved and before a lost reply
              // is used up, so that fault is spent only on an order that was really placed.
              if (!placed) return refused(placed.error());
              if (auto kept = gate->keep_account(); !kept) return kept.error();
              if (Gate::take(gate->faults().lose_created_replies)) {
                // Placed, but the answer comes after the client has given up on it.
                std::this_thread::sleep_for(std::chrono::milliseconds(gate->faults().lost_reply_delay_ms.load()));
              }
              return reply(json::Value::object()
                               .set("order_id", json::Value::text(placed->order_id))
                               .set("client_order_id", json::Value::optional_text(placed->client_order_id))
                               .set("fill_count", value_of(placed->fill_count_fp))
                               .set("remaining_count", value_of(placed->remaining_count_fp))
                               .set("ts_ms", json::Value::integer(unix_millis(now()))),
                           201);
            }),
      route(Method::Delete, "/portfolio/events/orders/{order_id}", true, true,
            [ex, gate](const Request& r) {
              auto canceled = ex->cancel(r.params.at(0), Clock::now());
              if (!canceled) return refused(canceled.error());
              // The cancel has already taken effect when the save fails, so the 503 speaks of the
              // file and not of the order.
              if (auto kept = gate->keep_account(); !kept) return kept.error();
              // What was still resting: all that did not fill.
              Contracts reduced = canceled->initial_count_fp.value_or(canceled->fill_count_fp) - canceled->fill_count_fp;
              // An order of 10 with 3 filled is reduced by 7. Where the record has no initial
              // count, the filled count stands in for it and the reduction comes out as 0.
              return reply(json::Value::object()
                               .set("order_id", json::Value::text(canceled->order_id))
                               .set("client_order_id", json::Value::optional_text(canceled->client_order_id))
                               .set("reduced_by", value_of(reduced))
                               .set("ts_ms", json::Value::integer(unix_millis(now()))));
            },
            exchange::cancel_cost),
  };
}

Reply refusal(Reply plain) {
  // This status has a body of another shape, a bare error text without code and message, so it
  // leaves before the table is used.
  if (plain.status == 429) return too_many_requests();
  struct Form {
    unsigned status;
    std::string_view code;
    std::string_view otherwise;  // the message where the frame gives no reason
  };
  static constexpr Form forms[] = {
      {400, "bad_request", "the request cannot be read"},
      {401, "authentication_error", "authentication required"},
      {403, "forbidden", "the request is not allowed here"},
      {404, "not_found", "no such path"},
      {405, "method_not_allowed", "the path does not take this method"},
      {413, "payload_too_large", "the body is too large"},
      {415, "unsupported_media_type", "the body must be JSON"},
      {431, "request_header_fields_too_large", "the request's headers are too large"},
      {500, "internal_server_error", "the paper exchange failed"},
      {503, "service_unavailable", "the paper exchange is busy; try again shortly"},
  };
  // Stands for a status the table does not list: the status is kept, with a general code and
  // message.
  Form form{plain.status, "error", "the request is refused"};
  for (const auto& f : forms) {
    if (f.status == plain.status) form = f;
  }
  // The frame's own reason goes first. A 404 with an empty body becomes not_found with "no such
  // path"; a 400 with a body keeps that text as its message under the code bad_request.
  std::string message = plain.body.empty() ? std::string(form.otherwise) : std::move(plain.body);
  Reply reply = error(plain.status, std::string(form.code), std::move(message));
  // The reply was built anew, so the frame's headers have to be carried over or the client would
  // lose them.
  reply.headers = std::move(plain.headers);
  return reply;
}

Expected<std::unique_ptr<net::Server>, std::string> serve(net::Router router, net::ServerOptions options) {
  // refusal is handed to the frame so that errors raised outside the handlers, such as an unknown
  // path or a wrong method, look to the client like the exchange's own. A server that cannot start
  // comes back as the error text.
  auto service = std::make_shared<const net::RouteService>(net::RouteTable<net::Route>({std::move(router)}), refusal);
  return net::Server::start(std::move(service), std::move(options));
}

}  // namespace moonwake::paper
