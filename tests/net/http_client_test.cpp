// Which base addresses the client accepts: TLS anywhere, plain HTTP to this machine only.
#include "net/http_client.hpp"

#include <gtest/gtest.h>

namespace moonwake::net {
namespace {

TEST(BaseAddresses, TlsAnywherePlainHttpOnlyToLoopback) {
  struct Case {
    std::string_view url;
    bool accepted;
    // Refused rows keep these defaults, because the loop moves on before comparing them.
    bool tls = true;
    std::string_view host = "", port = "", path = "";
  };
  // An https address without a port gets 443, a trailing slash on the path is dropped, and an IPv6
  // host is stored without its brackets. 127.0.0.1.example.test begins like a loopback address but
  // is refused, so the whole host has to match.
  const Case cases[] = {
      {"https://external-api.demo.kalshi.co/trade-api/v2", true, true, "external-api.demo.kalshi.co", "443",
       "/trade-api/v2"},
      {"https://example.test:8443/trade-api/v2/", true, true, "example.test", "8443", "/trade-api/v2"},
      {"http://127.0.0.1:4000/trade-api/v2", true, false, "127.0.0.1", "4000", "/trade-api/v2"},
      {"http://localhost:4000", true, false, "localhost", "4000", ""},
      {"http://[::1]:4000/trade-api/v2", true, false, "::1", "4000", "/trade-api/v2"},
      {"http://example.test/trade-api/v2", false},
      {"http://127.0.0.1.example.test/trade-api/v2", false},
      {"http://10.0.0.5:4000/trade-api/v2", false},
      {"ftp://example.test/", false},
      {"https://user@example.test/", false},
      {"https://example.test/trade-api/v2?x=1", false},
      {"https://example.test:0/", false},
      {"https://example.test:70000/", false},
      {"https:///trade-api/v2", false},
  };
  for (const auto& c : cases) {
    auto base = parse_base_address(c.url);
    // A mismatch ends the test here, so the fields below are never read from a missing value.
    ASSERT_EQ(base.has_value(), c.accepted) << c.url << (base ? "" : ": " + base.error());
    if (!base) continue;
    EXPECT_EQ(base->tls, c.tls) << c.url;
    EXPECT_EQ(base->host, c.host) << c.url;
    EXPECT_EQ(base->port, c.port) << c.url;
    EXPECT_EQ(base->path, c.path) << c.url;
  }
}

TEST(BaseAddresses, TheWebSocketFollowsOnTheSameHost) {
  auto prod = *parse_base_address("https://external-api.kalshi.com/trade-api/v2");
  // The given path replaces the base path instead of being appended to it. The flag asks for the
  // WebSocket scheme, which keeps the base's TLS choice: wss here, ws for the plain address below.
  EXPECT_EQ(prod.url("/trade-api/ws/v2", true), "wss://external-api.kalshi.com/trade-api/ws/v2");
  auto paper = *parse_base_address("http://[::1]:4100/trade-api/v2");
  EXPECT_EQ(paper.url("/trade-api/ws/v2", true), "ws://[::1]:4100/trade-api/ws/v2");
  // The Host header names an IPv6 host in brackets, as the service's Host check expects.
  EXPECT_EQ(paper.authority(), "[::1]:4100");
  // The default port is left out here, as it is in the URL above.
  EXPECT_EQ(prod.authority(), "external-api.kalshi.com");
}

}  // namespace
}  // namespace moonwake::net
