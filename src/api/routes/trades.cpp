#include "api/routes/trades.hpp"

#include <cmath>
#include <memory>

#include "api/request.hpp"
#include "shared/log.hpp"
#include "store/trades.hpp"

namespace moonwake::api::trades {

namespace {

auto logger() {
  static auto l = log::get("moonwake::api::routes::trades");
  return l;
}

// The export reads in keyset batches so that no statement or pooled connection is held while
// the client reads.
constexpr std::int64_t export_batch = 1000;

constexpr std::string_view csv_header = "created_at,ticker,category,side,count,price,cost,pnl,status,settled_at\r\n";

struct ExportRequest {
  std::optional<MarketCategory> category;

  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("category", s.category);
  }
};

// A spreadsheet runs a cell that starts with one of these as a formula: such text is written
// with a leading apostrophe, which the spreadsheet shows as plain text.
bool looks_like_formula(std::string_view s) {
  return !s.empty() && (s[0] == '=' || s[0] == '+' || s[0] == '-' || s[0] == '@' || s[0] == '\t' || s[0] == '\r');
}

void append_text(std::string& out, std::string_view s) {
  const bool quoted = s.find_first_of(",\"\r\n") != std::string_view::npos;
  if (quoted) out += '"';
  if (looks_like_formula(s)) out += '\'';
  if (quoted) {
    for (char c : s) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  } else {
    out += s;
  }
}

// As the JSON writer writes it; what it would write as null is an empty field.
void append_number(std::string& out, double d) {
  if (std::isfinite(d)) json::append_number(out, d);
}

void append_time(std::string& out, const std::optional<UtcTime>& t) {
  if (t) append_text(out, format_rfc3339(t->value));
}

void append_line(std::string& out, const Trade& t) {
  append_time(out, t.created_at);
  out += ',';
  append_text(out, t.ticker);
  out += ',';
  append_text(out, json::word(t.category));
  out += ',';
  append_text(out, json::word(t.side));
  out += ',';
  out += std::to_string(t.count);
  out += ',';
  append_number(out, t.price);
  out += ',';
  append_number(out, t.cost);
  out += ',';
  if (t.pnl) append_number(out, *t.pnl);
  out += ',';
  append_text(out, json::word(t.status));
  out += ',';
  append_time(out, t.settled_at);
  out += "\r\n";
}

class TradeCsv final : public BodySource {
 public:
  TradeCsv(std::shared_ptr<store::Pool> db, std::optional<MarketCategory> category)
      : db_(std::move(db)), category_(category) {}

  Step next(std::string& out) override {
    if (finished_) return Step::Done;
    auto conn = db_->acquire();
    auto rows = store::trade_batch(*conn, category_, after_, export_batch);
    if (!rows) {
      logger()->error("the trade export stopped: {}", rows.error().message);
      return Step::Failed;
    }
    finished_ = static_cast<std::int64_t>(rows->size()) < export_batch;
    if (!rows->empty()) after_ = store::TradeCursor{rows->back().created_at, rows->back().id};
    for (auto& row : *rows) append_line(out, store::into_trade(std::move(row)));
    return finished_ ? Step::Done : Step::More;
  }

 private:
  std::shared_ptr<store::Pool> db_;
  std::optional<MarketCategory> category_;
  bool finished_ = false;
  std::optional<store::TradeCursor> after_;
};

}  // namespace

ApiResponse<TradeListResponse> list_trades(const ApiState& state, const TradeListRequest& request) {
  auto conn = state.db->acquire();
  auto page = store::trade_page(*conn, request.category, request.limit, request.offset);
  return ApiResponse<TradeListResponse>::success({std::move(page.rows), page.total});
}

ApiResponse<std::vector<Trade>> recent_trades(const ApiState& state) {
  auto conn = state.db->acquire();
  auto rows = store::newest_trades(*conn, store::recent_trade_count);
  return ApiResponse<std::vector<Trade>>::success(rows ? std::move(*rows) : std::vector<Trade>{});
}

Reply export_trades(const ApiState& state, const Request& request) {
  auto query = read_query<ExportRequest>(request.query);
  if (!query) return text_reply(400, std::string(query_prefix) + query.error());
  auto source = std::make_shared<TradeCsv>(state.db, query->category);
  // The first batch is read here, so that a store that cannot be read at all is answered with an
  // error instead of an export that looks empty.
  std::string first(csv_header);
  auto step = source->next(first);
  if (step == BodySource::Step::Failed) return json_reply(error_envelope("Failed to read trades"), 500);
  Reply reply{200, "text/csv; charset=utf-8", std::move(first), {}, std::move(source)};
  reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"trades.csv\"");
  return reply;
}

Router router() {
  return {
      {Method::Get, "/api/v1/trades", Token::Required, Body::None, with_query<TradeListRequest>(list_trades)},
      {Method::Get, "/api/v1/trades/recent", Token::Required, Body::None, without_input(recent_trades)},
      {Method::Get, "/api/v1/trades/export", Token::Required, Body::None, export_trades},
  };
}

}  // namespace moonwake::api::trades
