/*
 * Checks that RouteTable finds a route by path first and by method second, and that method names
 * parse back. The sample table joins two routers whose handlers reply with their own names, so a
 * reply body tells which route was picked. A known path without the method still reports the
 * methods it allows.
 */
#include "api/router.hpp"

#include <gtest/gtest.h>

namespace moonwake::api {
namespace {

Handler named(std::string name) {
  return [name](const ApiState&, const Request&) { return text_reply(200, name); };
}

// The weather path has a fixed last segment and the auto-bet path a parameter in the middle, while
// config has two methods on one path.
RouteTable sample_table() {
  Router markets = {
      {Method::Get, "/api/v1/markets/weather", Token::Required, Body::None, named("weather")},
      {Method::Post, "/api/v1/markets/{category}/auto-bet", Token::Required, Body::Json, named("auto-bet")},
  };
  Router config = {
      {Method::Get, "/api/v1/config", Token::Required, Body::None, named("get config")},
      {Method::Put, "/api/v1/config", Token::Required, Body::Json, named("put config")},
  };
  return RouteTable({markets, config});
}

// The handlers from named ignore both arguments, so empty ones will do.
std::string body_of(const RouteTable::Match& m) { return m.route ? m.route->handler({}, {}).body : ""; }

TEST(RouteTable, MatchesPathThenMethod) {
  auto table = sample_table();
  struct Case {
    Method method;
    std::string path;
    bool known;
    std::string route;  // empty: no route for the method
    std::string allow;
    std::vector<std::string_view> params;
  };
  // HEAD is answered by the GET route and listed beside it in allow. Parameters come back as they
  // stand in the path, so w%20x is not decoded. A trailing slash or an empty segment makes the
  // path unknown, and allow is then empty.
  const Case cases[] = {
      {Method::Get, "/api/v1/markets/weather", true, "weather", "GET,HEAD", {}},
      {Method::Head, "/api/v1/markets/weather", true, "weather", "GET,HEAD", {}},
      {Method::Post, "/api/v1/markets/weather", true, "", "GET,HEAD", {}},
      {Method::Post, "/api/v1/markets/weather/auto-bet", true, "auto-bet", "POST", {"weather"}},
      {Method::Post, "/api/v1/markets/w%20x/auto-bet", true, "auto-bet", "POST", {"w%20x"}},
      {Method::Get, "/api/v1/markets/weather/auto-bet", true, "", "POST", {}},
      {Method::Put, "/api/v1/config", true, "put config", "GET,HEAD,PUT", {}},
      {Method::Delete, "/api/v1/config", true, "", "GET,HEAD,PUT", {}},
      {Method::Get, "/api/v1/config/", false, "", "", {}},
      {Method::Get, "/api/v1/markets//auto-bet", false, "", "", {}},
      {Method::Get, "/api/v1/markets", false, "", "", {}},
      {Method::Get, "", false, "", "", {}},
  };
  for (const auto& c : cases) {
    auto m = table.find(c.method, c.path);
    EXPECT_EQ(m.path_known, c.known) << c.path;
    EXPECT_EQ(body_of(m), c.route) << c.path;
    EXPECT_EQ(m.allow, c.allow) << c.path;
    if (m.route) {
      EXPECT_EQ(m.params, c.params) << c.path;
    }
  }
}

TEST(Method, NamesRoundTrip) {
  for (auto m : {Method::Get, Method::Head, Method::Post, Method::Put, Method::Delete, Method::Patch, Method::Options}) {
    EXPECT_EQ(parse_method(method_name(m)), m);
  }
  // Names are matched by case, so "get" is not GET.
  EXPECT_EQ(parse_method("get"), Method::Other);
  EXPECT_EQ(parse_method("BREW"), Method::Other);
}

}  // namespace
}  // namespace moonwake::api
