/*
 * Turns typed requests to the exchange into HTTP calls and their replies into records or an
 * ApiError. A public method builds a Call, which carries its lane, cost and whether it is signed;
 * call() sends it on the read or write channel, and the transport calls back into sign() for the
 * headers. Reads then go through read_reply(), and lists through all_pages(), which follows the
 * cursor. Placing an order differs: an unclear outcome is settled by looking the order up by its
 * client id. The signature made ahead by prepare_order() is state shared with sign(), guarded by a
 * mutex.
 */
#include "exchange/client.hpp"

#include "shared/log.hpp"
#include "shared/time.hpp"

namespace moonwake::exchange {

namespace {

// Where orders are created, below the base path.
constexpr std::string_view orders_path = "/portfolio/events/orders";

auto logger() {
  static auto l = log::get("moonwake::exchange");
  return l;
}

std::string encode(std::string_view value) { return net::percent_encode(value); }

// Builds a query string piece by piece: the first pair added gets '?', later ones '&'. Values are
// percent-encoded, keys are written as given.
class Query {
 public:
  // An absent or empty value adds nothing, so callers can pass optional filters without checking
  // them.
  Query& add(std::string_view key, const std::optional<std::string>& value) {
    if (value && !value->empty()) {
      text_ += text_.empty() ? '?' : '&';
      text_ += key;
      text_ += '=';
      text_ += encode(*value);
    }
    return *this;
  }
  // A number is always written, zero included: a depth of 0 gives "?depth=0".
  Query& add(std::string_view key, std::int64_t value) { return add(key, std::optional(std::to_string(value))); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The path with the page's cursor added to its query, when there is one.
std::string with_cursor(const std::string& path, const std::optional<std::string>& cursor) {
  // An empty cursor counts as none, which is also how all_pages() recognises the last page.
  if (!cursor || cursor->empty()) return path;
  return path + (path.find('?') == std::string::npos ? '?' : '&') + "cursor=" + encode(*cursor);
}

// A 200 or 201 reply's body as a T.
template <class T>
Expected<T, ApiError> decode(const net::HttpReply& reply) {
  // Both failures keep the reply's HTTP status beside the code "bad_reply", so a 200 with an
  // unreadable body still becomes an error.
  auto doc = json::parse(reply.body);
  if (!doc) return unexpected(ApiError{reply.status, "bad_reply", "the reply is not JSON: " + doc.error()});
  auto record = json::read<T>(*doc);
  if (!record) return unexpected(ApiError{reply.status, "bad_reply", record.error().text()});
  return std::move(*record);
}

// Tries the error body from most to least specific: an object with code and message, then a bare
// string, then the raw text. The status is kept in each case.
ApiError refusal(const net::HttpReply& reply) {
  ApiError e{reply.status, {}, {}};
  if (auto doc = json::parse(reply.body)) {
    if (auto body = json::read<ErrorReply>(*doc)) {
      e.code = body->error.code;
      e.message = body->error.message;
      return e;
    }
    // A 429 answers {"error": "too many requests"}.
    if (const auto* error = doc->find("error"); error && error->kind == json::Value::Kind::String) {
      e.message = error->string;
      return e;
    }
  }
  // The body may be a whole HTML page from something in between, so only its first 200 bytes are
  // kept.
  e.message = reply.body.substr(0, 200);
  return e;
}

}  // namespace

// Status 0 means there was no HTTP answer to describe, so the message stands alone and the code is
// left out. Otherwise a 400 with code "bad" and message "no" reads "HTTP 400 bad: no".
std::string ApiError::text() const {
  if (status == 0) return message;
  std::string out = "HTTP " + std::to_string(status);
  if (!code.empty()) out += " " + code;
  if (!message.empty()) out += ": " + message;
  return out;
}

ExchangeClient::ExchangeClient(ClientOptions options) : options_(std::move(options)) {
  net::ClientOptions transport;
  transport.base = options_.base;
  transport.timeout = options_.timeout;
  transport.retry = options_.retry;
  transport.sleep = options_.sleep;
  transport.random = options_.random;
  // The callback holds this object's address, so the client must stay where it was built; its
  // mutex member already rules out copying and moving. The transport is declared after the state
  // sign() uses and is therefore destroyed before it.
  transport.auth = [this](std::string_view method, std::string_view target) { return sign(method, target); };
  client_ = std::make_unique<net::Client>(std::move(transport));
  Budget budget = budget_of(options_.tier);
  // Separate channels with their own rates: using up the read budget does not slow down orders.
  reads_ = client_->channel(budget.read_per_second);
  writes_ = client_->channel(budget.write_per_second);
}

// Best effort: without a key, or when signing fails, it leaves things as they are and sign() makes
// the signature when the order goes out.
void ExchangeClient::prepare_order() {
  if (!options_.key) return;
  std::int64_t at = unix_millis(now());
  {
    std::lock_guard lock(presigned_mutex_);
    // Half its life left is enough; younger ones are kept.
    if (presigned_order_ && at - presigned_order_->at_ms < presigned_for.count() / 2) return;
  }
  // Signed outside the lock, so that an order going out meanwhile does not wait for the key. The
  // method and full path must be exactly those sign() compares against, or the signature would not
  // fit the request.
  auto signature = options_.key->sign(at, "POST", options_.base.path + std::string(orders_path));
  if (!signature) return;
  std::lock_guard lock(presigned_mutex_);
  presigned_order_ = Stamp{at, std::move(*signature)};
}

void ExchangeClient::stop() { client_->stop(); }

// The key id, the time and the signature of one attempt: an order's create takes the signature
// made ahead of time while it is fresh, everything else is signed now.
Expected<net::Headers, net::AuthError> ExchangeClient::sign(std::string_view method, std::string_view target) {
  // Read on each attempt rather than stored, which is what lets a changed key id take effect
  // without rebuilding the client.
  std::optional<std::string> key_id = options_.key_id ? options_.key_id() : std::nullopt;
  if (!key_id || key_id->empty() || !options_.key) {
    return unexpected(net::AuthError{"no_key", "no API key is set up for the exchange"});
  }
  std::int64_t at = unix_millis(now());
  // Starts out as an error, meaning "no signature yet"; the check further down signs only if the
  // prepared one did not fill it.
  Expected<std::string, std::string> signature = unexpected(std::string());
  // Only an order's create matches. A cancel is a DELETE on a longer path, so it is signed on the
  // spot and leaves the prepared signature alone.
  if (method == "POST" && target == options_.base.path + std::string(orders_path)) {
    std::lock_guard lock(presigned_mutex_);
    if (presigned_order_ && at - presigned_order_->at_ms < presigned_for.count()) {
      // The signature covers its own timestamp, so the header must carry that time and not the
      // current one. One made at 10000 ms is used up to 11999 ms; at 12000 ms a new one is made.
      at = presigned_order_->at_ms;
      signature = std::move(presigned_order_->signature);
    }
    // Dropped whether it was used or too old, so a retry of the same order gets a signature of its
    // own.
    presigned_order_.reset();
  }
  if (!signature) signature = options_.key->sign(at, method, target);
  if (!signature) return unexpected(net::AuthError{"signing", signature.error()});
  return net::Headers{{std::string(key_header), *key_id},
                      {std::string(timestamp_header), std::to_string(at)},
                      {std::string(signature_header), std::move(*signature)}};
}

// The one place where transport errors become ApiErrors. Stopped, auth and transport failures get
// status 0; a refusal keeps the exchange's status. Success here means only that a reply came back,
// so callers still check its status.
Result<net::HttpReply> ExchangeClient::call(const Call& c) {
  auto reply = client_->send(c.lane == Lane::Write ? *writes_ : *reads_,
                             net::Call{c.method, c.path, c.body, c.cost, c.signed_, {}});
  if (reply) return std::move(*reply);
  net::CallError& e = reply.error();
  switch (e.kind) {
    case net::CallError::Kind::Stopped: return unexpected(ApiError{0, "stopped", "the engine is stopping"});
    case net::CallError::Kind::Auth: return unexpected(ApiError{0, std::move(e.code), std::move(e.message)});
    case net::CallError::Kind::Status: return unexpected(refusal(e.reply));
    case net::CallError::Kind::Transport: break;
  }
  // The code tells a timeout from other transport failures. In neither case is it known whether
  // the exchange acted on the request.
  return unexpected(ApiError{0, e.timed_out ? "timeout" : "transport", std::move(e.message)});
}

// For calls whose answer is a record: any status other than 200 or 201 is read as a refusal, and
// only then is the body decoded.
template <class T>
Result<T> ExchangeClient::read_reply(const Call& c) {
  auto reply = call(c);
  if (!reply) return unexpected(reply.error());
  if (reply->status != 200 && reply->status != 201) return unexpected(refusal(*reply));
  return decode<T>(*reply);
}

// The member pointer says where a page type keeps its items, so one loop serves markets,
// positions, fills, settlements and orders. It is all or nothing: an error on a later page
// discards the items already gathered, so callers never take a partial list for a complete one.
template <class Page, class Item>
Result<std::vector<Item>> ExchangeClient::all_pages(const Call& first, std::vector<Item> Page::*items) {
  std::vector<Item> out;
  std::optional<std::string> cursor;
  Call page_call = first;
  for (;;) {
    // Built from the first path each time; adding to the previous page's path would pile up
    // cursors.
    page_call.path = with_cursor(first.path, cursor);
    auto page = read_reply<Page>(page_call);
    if (!page) return unexpected(page.error());
    auto& got = (*page).*items;
    out.insert(out.end(), std::make_move_iterator(got.begin()), std::make_move_iterator(got.end()));
    if (!page->cursor || page->cursor->empty()) return out;
    cursor = std::move(page->cursor);
  }
}

Result<ExchangeStatus> ExchangeClient::exchange_status() { return read_reply<ExchangeStatus>(market_data("/exchange/status")); }

Result<std::vector<Series>> ExchangeClient::series(const std::string& category) {
  Query query;
  query.add("category", std::optional<std::string>(category));
  auto list = read_reply<SeriesList>(market_data("/series" + query.text()));
  if (!list) return unexpected(list.error());
  // A reply without the list counts as an empty one, not as an error.
  return list->series.value_or(std::vector<Series>{});
}

namespace {

std::string markets_path(const MarketQuery& q) {
  Query query;
  // The limit is the page size, not a cap on the result: markets() keeps going through further
  // pages.
  query.add("limit", q.limit)
      .add("status", q.status)
      .add("series_ticker", q.series_ticker)
      .add("event_ticker", q.event_ticker)
      .add("tickers", q.tickers);
  return "/markets" + query.text();
}

}  // namespace

Result<MarketsPage> ExchangeClient::markets_page(const MarketQuery& q, const std::optional<std::string>& cursor) {
  return read_reply<MarketsPage>(market_data(with_cursor(markets_path(q), cursor)));
}

Result<std::vector<Market>> ExchangeClient::markets(const MarketQuery& query) {
  return all_pages(market_data(markets_path(query)), &MarketsPage::markets);
}

Result<Market> ExchangeClient::market(const std::string& ticker) {
  // Encoded because the ticker becomes a path segment, where a '/' or '?' would change which
  // address is asked.
  auto reply = read_reply<MarketReply>(market_data("/markets/" + encode(ticker)));
  if (!reply) return unexpected(reply.error());
  return std::move(reply->market);
}

Result<OrderBook> ExchangeClient::order_book(const std::string& ticker, int depth) {
  auto reply = read_reply<OrderBookReply>(
      market_data("/markets/" + encode(ticker) + "/orderbook" + Query().add("depth", depth).text()));
  if (!reply) return unexpected(reply.error());
  return std::move(reply->orderbook_fp);
}

Result<Balance> ExchangeClient::balance() {
  return read_reply<Balance>(portfolio("/portfolio/balance"));
}

Result<std::vector<MarketPosition>> ExchangeClient::positions(const std::optional<std::string>& ticker) {
  Query q;
  // The filter limits the answer to entries with a position; an absent ticker is skipped by Query,
  // which leaves all of them.
  q.add("limit", 1000).add("count_filter", std::optional<std::string>("position")).add("ticker", ticker);
  return all_pages(portfolio("/portfolio/positions" + q.text()), &PositionsPage::market_positions);
}

Result<std::vector<Fill>> ExchangeClient::fills(std::optional<std::int64_t> min_ts) {
  Query q;
  q.add("limit", 1000);
  if (min_ts) q.add("min_ts", *min_ts);
  return all_pages(portfolio("/portfolio/fills" + q.text()), &FillsPage::fills);
}

Result<std::vector<Settlement>> ExchangeClient::settlements(std::optional<std::int64_t> min_ts) {
  Query q;
  q.add("limit", 1000);
  if (min_ts) q.add("min_ts", *min_ts);
  return all_pages(portfolio("/portfolio/settlements" + q.text()), &SettlementsPage::settlements);
}

Result<std::vector<Order>> ExchangeClient::orders(const std::optional<std::string>& ticker,
                                                  std::optional<std::int64_t> min_ts) {
  Query q;
  q.add("limit", 1000).add("ticker", ticker);
  if (min_ts) q.add("min_ts", *min_ts);
  return all_pages(portfolio("/portfolio/orders" + q.text()), &OrdersPage::orders);
}

Result<Order> ExchangeClient::order(const std::string& order_id) {
  auto reply = read_reply<OrderReply>(portfolio("/portfolio/orders/" + encode(order_id)));
  if (!reply) return unexpected(reply.error());
  return std::move(reply->order);
}

// Lists every order of the ticker and compares ids here, so its cost grows with the account's
// history in that market. No match is a success holding nullopt, which keeps "not there" apart
// from "could not ask".
Result<std::optional<Order>> ExchangeClient::order_by_client_id(const std::string& ticker,
                                                               const std::string& client_order_id) {
  auto all = orders(ticker);
  if (!all) return unexpected(all.error());
  for (auto& o : *all) {
    if (o.client_order_id == client_order_id) return std::optional<Order>(std::move(o));
  }
  return std::optional<Order>();
}

// The form place_order() needs: a missing order becomes an error, here with status 409, instead of
// an empty answer.
Result<Order> ExchangeClient::find_by_client_id(const std::string& ticker, const std::string& client_order_id) {
  auto found = order_by_client_id(ticker, client_order_id);
  if (!found) return unexpected(found.error());
  if (*found) return std::move(**found);
  return unexpected(ApiError{409, "order_not_found",
                             "the exchange refused the order as placed before, but no order of ours has its id"});
}

// Everything that can be refused locally is checked before sending. After that, each unclear
// outcome leads to a lookup by client id and never to a second create from here, since the first
// may have gone through.
Result<Order> ExchangeClient::place_order(const CreateOrder& order) {
  // The client id is the only handle on an order whose reply was lost, so nothing is sent without
  // one.
  if (!order.client_order_id || order.client_order_id->empty()) {
    return unexpected(ApiError{0, "no_client_order_id", "an order without its client id could be placed twice"});
  }
  // Requests take prices of two to four decimals; a finer one is no price of any grid.
  if (!format_price(order.price)) {
    return unexpected(ApiError{0, "invalid_price", "the price " + format_dollars(order.price) +
                                                       " has more than the four decimals an order may name"});
  }
  Call create = trade("POST", std::string(orders_path), json::to_text(order));
  auto reply = call(create);
  if (!reply) {
    // Whether the exchange took the order is unknown: it is looked up before anything else.
    auto found = find_by_client_id(order.ticker, *order.client_order_id);
    // An order that is found turns the failed call into a success. If the lookup fails or finds
    // nothing, the caller gets the create's own error, which says more about what went wrong.
    if (found) return found;
    return unexpected(reply.error());
  }
  if (reply->status == 409) return find_by_client_id(order.ticker, *order.client_order_id);
  if (reply->status != 201 && reply->status != 200) return unexpected(refusal(*reply));
  // A reply that does not read still means the order was taken: it is looked up by its client id.
  auto created = decode<CreatedOrder>(*reply);
  if (!created) return find_by_client_id(order.ticker, *order.client_order_id);
  // The create's reply is used only for its order id; the order is then read back, so the answer
  // shows its state at the exchange.
  return this->order(created->order_id);
}

Result<Done> ExchangeClient::cancel_order(const std::string& order_id) {
  // Passes its own cost, as a cancel is charged to the write budget differently from the default.
  auto reply = call(trade("DELETE", "/portfolio/events/orders/" + encode(order_id), {}, cancel_cost));
  if (!reply) return unexpected(reply.error());
  // Only a 200 counts as cancelled. The reply's body is not read, so nothing is reported about
  // what the order had filled before.
  if (reply->status != 200) return unexpected(refusal(*reply));
  return Done{};
}

}  // namespace moonwake::exchange
