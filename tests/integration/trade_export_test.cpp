// The trade export over HTTP: the CSV's exact bytes, its quoting and formula guard, the category
// filter, the token, and a body sent in chunks that keeps the listing's order across batches.
#include <gtest/gtest.h>

#include <utility>

#include "service.hpp"
#include "store/query.hpp"

namespace moonwake::test {
namespace {

// Drives the trade export through a running service over HTTP and holds its status, headers and
// body to exact expected text. Rows enter the store first, either singly through the fixture's
// insert or in bulk through recursive SQL, and the request then reads them back. Two parsers
// reduce the CSV body and the paged JSON listing to the same time and ticker pairs, so the order
// of the two routes can be compared directly. The larger fixture seeds enough rows for several
// batches, where chunking and ties in time matter.
const std::string header_line = "created_at,ticker,category,side,count,price,cost,pnl,status,settled_at\r\n";

class TradeExport : public ::testing::Test {
 protected:
  Service service;
  std::string token = service.owner_token();

  // Defaults let a test name only the fields it cares about. C++ designated initialisers must
  // follow declaration order, so moving a field here breaks the calls that name it.
  struct Trade {
    std::string ticker = "KXHIGHNY-26JAN02-T40";
    std::string category = "weather";
    std::string created = "2026-01-02 03:04:05";
    std::string status = "executed";
    std::optional<double> pnl = std::nullopt;
    std::optional<std::string> settled = std::nullopt;
    std::int64_t count = 1;
    double price = 0.5;
    double cost = 0.5;
    std::string side = "yes";
  };

  void insert(std::int64_t id, const Trade& t) {
    auto conn = service.state().db->acquire();
    // A missing result is bound as SQL NULL, which the export writes as an empty field between two
    // commas.
    store::Bind pnl = t.pnl ? store::Bind(*t.pnl) : store::Bind(nullptr);
    store::Bind settled = t.settled ? store::Bind(std::string_view(*t.settled)) : store::Bind(nullptr);
    auto done = store::execute(*conn,
                               "INSERT INTO trades (id, ticker, category, side, count, price, cost, pnl, status, "
                               "created_at, settled_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                               {id, std::string_view(t.ticker), std::string_view(t.category), std::string_view(t.side),
                                t.count, t.price, t.cost, pnl, std::string_view(t.status),
                                std::string_view(t.created), settled});
    // A fatal assertion in a helper returns from the helper only; the calling test carries on and
    // is still marked as failed.
    ASSERT_TRUE(done) << done.error().message;
  }

  HttpResponse get(const std::string& target) { return service.get(target, token); }
};

// The created_at and ticker of each data line, for bodies without quoted fields.
std::vector<std::pair<std::string, std::string>> time_and_ticker(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> out;
  // Skips the header. The header and every data line must end in CRLF, because pos moves on by two
  // characters past each match.
  std::size_t pos = body.find("\r\n") + 2;
  while (pos < body.size()) {
    std::size_t end = body.find("\r\n", pos);
    std::string line = body.substr(pos, end - pos);
    std::size_t comma = line.find(',');
    // The ticker lies between the first two commas. For "2026-01-02T04:00:00Z,KXNHL-B,nhl" they
    // are at 20 and 28, so 28 - 20 - 1 = 7 characters are taken.
    out.emplace_back(line.substr(0, comma), line.substr(comma + 1, line.find(',', comma + 1) - comma - 1));
    pos = end + 2;
  }
  return out;
}

// The same pairs from every page of the JSON listing.
std::vector<std::pair<std::string, std::string>> listed(Service& service, const std::string& token,
                                                        const std::string& filter) {
  std::vector<std::pair<std::string, std::string>> out;
  for (int offset = 0;; offset += 200) {
    // The filter is appended after other parameters, so it must be empty or begin with an
    // ampersand.
    auto page = service.get_json("/api/v1/trades?limit=200&offset=" + std::to_string(offset) + filter, token);
    long n = count_at(page, "data.trades");
    for (long i = 0; i < n; ++i) {
      std::string item = "data.trades[" + std::to_string(i) + "]";
      out.emplace_back(text_at(page, item + ".created_at"), text_at(page, item + ".ticker"));
    }
    // A short page is the last one. With 2,500 trades, twelve full pages give 2,400 and the
    // thirteenth, of 100, ends the loop; an exact multiple of 200 would cost one more, empty page.
    if (n < 200) return out;
  }
}

TEST_F(TradeExport, WritesEveryTradeNewestFirstInTheListingsForms) {
  // Ids 1, 2, 3 must come out as 2, 1, 3, which shows that the order follows created_at and not
  // the id or the insertion.
  insert(1, {.created = "2026-01-02 03:04:05", .status = "settled", .pnl = -3.5, .settled = "2026-01-03 00:00:00"});
  insert(2, {.ticker = "KXNHL-B", .category = "nhl", .created = "2026-01-02 04:00:00", .count = 3, .price = 0.07,
             .cost = 1.0, .side = "no"});
  insert(3, {.ticker = "KXWIN", .created = "2026-01-01 23:59:59", .status = "settled", .pnl = 12.0,
             .settled = "2026-01-02 12:30:00"});

  auto r = get("/api/v1/trades/export");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("content-type"), "text/csv; charset=utf-8");
  EXPECT_EQ(r.header("content-disposition"), "attachment; filename=\"trades.csv\"");
  // No byte-order mark; a negative result is a number, so it gets no formula guard.
  EXPECT_EQ(r.body, header_line +
                        "2026-01-02T04:00:00Z,KXNHL-B,nhl,no,3,0.07,1.0,,executed,\r\n"
                        "2026-01-02T03:04:05Z,KXHIGHNY-26JAN02-T40,weather,yes,1,0.5,0.5,-3.5,settled,"
                        "2026-01-03T00:00:00Z\r\n"
                        "2026-01-01T23:59:59Z,KXWIN,weather,yes,1,0.5,0.5,12.0,settled,2026-01-02T12:30:00Z\r\n");
}

TEST_F(TradeExport, AnEmptyStoreIsTheHeaderAlone) {
  auto r = get("/api/v1/trades/export");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, header_line);
}

TEST_F(TradeExport, QuotesAndGuardsTextFields) {
  struct Case {
    std::string ticker, field;
  };
  // A first character of =, +, -, @, tab or carriage return gets a leading apostrophe; a comma,
  // quote or line break anywhere puts the field in quotes. The guard goes inside the quotes, as
  // the "\rX" case shows, and a tab alone needs none. In "a=b-c" the signs are not first, so it
  // stays as it is.
  const Case cases[] = {
      {"PLAIN-1", "PLAIN-1"},
      {"A,B", "\"A,B\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"carriage\rreturn", "\"carriage\rreturn\""},
      {"=SUM(A1:A9)", "'=SUM(A1:A9)"},
      {"+1", "'+1"},
      {"-2", "'-2"},
      {"@cmd", "'@cmd"},
      {"\tTAB", "'\tTAB"},
      {"\rX", "\"'\rX\""},
      {"=HYPERLINK(\"x\",1)", "\"'=HYPERLINK(\"\"x\"\",1)\""},
      {"a=b-c", "a=b-c"},
      {"", ""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    char created[32];
    // The index becomes the minute, so each case has its own time and a known place in the output.
    // This holds for up to 60 cases.
    std::snprintf(created, sizeof created, "2026-01-02 03:%02zu:00", i);
    insert(static_cast<std::int64_t>(i + 1), {.ticker = cases[i].ticker, .created = created});
  }
  auto r = get("/api/v1/trades/export");
  ASSERT_EQ(r.status, 200);
  std::string expected = header_line;
  // Newest first means the last case leads. The test compares before it decrements, so the
  // unsigned index visits 0 and then stops.
  for (std::size_t i = std::size(cases); i-- > 0;) {
    char created[32];
    std::snprintf(created, sizeof created, "2026-01-02T03:%02zu:00Z", i);
    std::string line = std::string(created) + "," + cases[i].field + ",weather,yes,1,0.5,0.5,,executed,\r\n";
    // Checking each line separately names the ticker that went wrong; the leading CRLF pins the
    // match to the start of a line. The whole-body comparison after the loop then covers order and
    // extra lines.
    EXPECT_NE(r.body.find("\r\n" + line), std::string::npos) << "ticker `" << cases[i].ticker << "`";
    expected += line;
  }
  EXPECT_EQ(r.body, expected);
}

TEST_F(TradeExport, FiltersByCategoryAndIgnoresOtherParameters) {
  insert(1, {.ticker = "W1", .category = "weather", .created = "2026-01-02 01:00:00"});
  insert(2, {.ticker = "H1", .category = "nhl", .created = "2026-01-02 02:00:00"});
  insert(3, {.ticker = "W2", .category = "weather", .created = "2026-01-02 03:00:00"});

  // Joins the tickers in export order, each followed by a space, so an export without rows gives
  // an empty string.
  auto tickers = [&](const std::string& query) {
    auto r = get("/api/v1/trades/export" + query);
    EXPECT_EQ(r.status, 200) << query << ": " << r.body;
    std::string out;
    for (const auto& [time, ticker] : time_and_ticker(r.body)) out += ticker + " ";
    return out;
  };
  EXPECT_EQ(tickers(""), "W2 H1 W1 ");
  EXPECT_EQ(tickers("?category=weather"), "W2 W1 ");
  // The bad limit, offset and status would matter only if the export read them; it must still
  // answer 200 with the one matching trade.
  EXPECT_EQ(tickers("?category=nhl&limit=abc&offset=-1&status=nonsense"), "H1 ");
  EXPECT_EQ(tickers("?category=nba"), "");

  // An unknown or repeated category is refused exactly as the listing refuses it.
  for (std::string query : {"?category=cricket", "?category=nhl&category=nba", "?category="}) {
    auto exported = get("/api/v1/trades/export" + query);
    auto listing = get("/api/v1/trades" + query);
    EXPECT_EQ(exported.status, 400) << query;
    EXPECT_EQ(exported.status, listing.status) << query;
    EXPECT_EQ(exported.body, listing.body) << query;
    EXPECT_EQ(exported.header("content-type"), listing.header("content-type")) << query;
  }
}

TEST_F(TradeExport, NeedsAValidToken) {
  insert(1, {});
  for (std::string given : {"", "not-a-token"}) {
    auto r = service.get("/api/v1/trades/export", given);
    EXPECT_EQ(r.status, 401) << "token `" << given << "`";
    EXPECT_EQ(r.body, service.get("/api/v1/trades", given).body);
    // The trade inserted above has the default ticker, so its prefix in the reply would mean that
    // data got out without a valid token.
    EXPECT_EQ(r.body.find("KXHIGHNY"), std::string::npos);
  }
}

// A last batch that comes out full is followed by an empty one, which must still end the body.
TEST_F(TradeExport, EndsCleanlyWhenTheLastBatchIsFull) {
  service.sql(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
      "INSERT INTO trades (id, ticker, category, side, count, price, cost, status, created_at) "
      "SELECT i, 'T' || i, 'weather', 'yes', 1, 0.5, 0.5, 'executed', datetime('2026-01-01', '+' || i || ' seconds') "
      "FROM n");
  // Both requests share one connection. A body that was not properly ended would leave the second
  // response unreadable or out of step.
  Connection conn(service.port());
  const std::vector<Header> auth{{"Authorization", "Bearer " + token}};
  for (int i = 0; i < 2; ++i) {  // and the connection carries on after it
    conn.send(request_text(service.port(), "GET", "/api/v1/trades/export", auth, {}));
    auto r = conn.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(time_and_ticker(r->body).size(), 1000u);
    // T1 has the smallest offset, one second, so it is the oldest trade and must be last.
    EXPECT_EQ(time_and_ticker(r->body).back().second, "T1");
  }
}

TEST_F(TradeExport, AStoreThatCannotBeReadIsAnErrorNotAnEmptyExport) {
  // The table goes before the request, so the first read already fails and the reply can still
  // carry a 500 status in place of a started body.
  service.sql("DROP TABLE trades");
  auto r = get("/api/v1/trades/export");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"ok":false,"data":null,"error":"Failed to read trades"})");
}

class LargeTradeExport : public TradeExport {
 protected:
  // 2,500 trades, four to a second and in no order of id, in two categories: several batches,
  // with ties in time across their edges.
  void SetUp() override {
    // 7919 shares no factor with 2500, so the products modulo 2500 hit each value once, and
    // dividing by 4 puts four trades in each of 625 seconds. For i = 1 that is 419 / 4 = 104
    // seconds. Multiples of 3 make 833 weather trades and leave 1,667 for nhl.
    service.sql(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) "
        "INSERT INTO trades (id, ticker, category, side, count, price, cost, pnl, status, created_at) "
        "SELECT i, 'T' || i, CASE i % 3 WHEN 0 THEN 'weather' ELSE 'nhl' END, 'yes', 1, 0.5, 0.5, NULL, 'executed', "
        "datetime('2026-01-01', '+' || ((i * 7919) % 2500 / 4) || ' seconds') FROM n");
  }
};

TEST_F(LargeTradeExport, StreamsInChunksInTheListingsOrder) {
  for (std::string filter : {"", "&category=nhl"}) {
    // The listing helper wants the filter with an ampersand, while here it is the first parameter,
    // so that character is swapped for a question mark.
    auto r = get("/api/v1/trades/export" + (filter.empty() ? "" : "?" + filter.substr(1)));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("transfer-encoding"), "chunked");
    EXPECT_EQ(r.header("content-length"), "");
    EXPECT_GE(r.chunks, 2u) << "one chunk per batch of rows";
    auto exported = time_and_ticker(r.body);
    auto listing = listed(service, token, filter);
    EXPECT_EQ(exported.size(), filter.empty() ? 2500u : 1667u);
    // Equal sequences mean that no trade is lost, repeated or reordered where a batch ends among
    // trades of the same second.
    EXPECT_EQ(exported, listing) << "filter `" << filter << "`";
  }
}

TEST_F(LargeTradeExport, HeadAndOldClientsGetNoChunks) {
  const std::vector<Header> auth{{"Authorization", "Bearer " + token}};
  // HEAD: the head alone, and the connection goes on.
  Connection conn(service.port());
  conn.send(request_text(service.port(), "HEAD", "/api/v1/trades/export", auth, {}));
  // The flag tells the reader that no body follows, although the head announces chunks. The GET on
  // the same connection would misread any body bytes sent by mistake.
  auto head = conn.read_response(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("transfer-encoding"), "chunked");
  conn.send(request_text(service.port(), "GET", "/api/v1/trades/export?category=nhl", auth, {}));
  auto after = conn.read_response();
  ASSERT_TRUE(after);
  EXPECT_EQ(time_and_ticker(after->body).size(), 1667u);

  // HTTP/1.0 knows no chunks: the same bytes unframed, ended by closing the connection.
  auto chunked = get("/api/v1/trades/export");
  Connection old(service.port());
  old.send("GET /api/v1/trades/export HTTP/1.0\r\nAuthorization: Bearer " + token + "\r\n\r\n");
  auto reply = old.read_response();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->header("transfer-encoding"), "");
  EXPECT_EQ(reply->header("content-length"), "");
  EXPECT_EQ(reply->header("connection"), "close");
  // With neither a length nor chunks to frame the body, the expected size comes from the chunked
  // reply fetched just before; the close after those bytes marks the end.
  EXPECT_EQ(old.read_bytes(chunked.body.size()), chunked.body);
  EXPECT_TRUE(old.closed_by_peer());
}

}  // namespace
}  // namespace moonwake::test
