/*
 * Checks the exact text of a response head, built from a reply, an HTTP version and whether the
 * connection closes. The table crosses these inputs to show which of Content-Length,
 * Transfer-Encoding and Connection appear, and in what order. Heads are compared as whole strings,
 * so a changed header order or a lost blank line fails too.
 */
#include "net/reply_writer.hpp"

#include <gtest/gtest.h>

namespace moonwake::net {
namespace {

// A body source that is finished at once. The test compares heads, so it matters that a stream is
// attached, not what it yields.
class Pieces : public BodySource {
 public:
  Step next(std::string&) override { return Step::Done; }
};

Reply streamed() {
  // The reply already holds one byte of body when the stream is attached. The head must not
  // announce Content-Length: 1, as more may follow from the stream.
  Reply r = json_reply("[");
  r.stream = std::make_shared<Pieces>();
  return r;
}

TEST(ReplyWriter, HeadFollowsVersionStatusAndStream) {
  Reply refused = text_reply(405, "");
  refused.headers = {{"Allow", "GET,HEAD"}, {"Vary", "Origin"}};
  struct Case {
    std::string name;
    Reply reply;
    // Major and minor version as two digits: 11 is HTTP/1.1 and 10 is HTTP/1.0.
    unsigned version;
    bool close;
    std::string head;
  };
  const Case cases[] = {
      {"HTTP/1.1 kept open", json_reply("{}"), 11, false,
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n"},
      {"HTTP/1.1 closed", json_reply("{}"), 11, true,
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n"},
      // HTTP/1.0 closes by default, so staying open is said.
      {"HTTP/1.0 kept open", json_reply("{}"), 10, false,
       "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\n"},
      {"HTTP/1.0 closed", json_reply("{}"), 10, true,
       "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n"},
      {"204 has no length", text_reply(204, ""), 11, false,
       "HTTP/1.1 204 No Content\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"},
      {"an empty body has length 0", text_reply(404, ""), 11, false,
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 0\r\n\r\n"},
      {"headers follow in order", refused, 11, false,
       "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 0\r\n"
       "Allow: GET,HEAD\r\nVary: Origin\r\n\r\n"},
      // The length of a streamed body is unknown: chunks on HTTP/1.1, the connection's end on 1.0.
      {"streamed on HTTP/1.1", streamed(), 11, false,
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"streamed on HTTP/1.0", streamed(), 10, true,
       "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(response_head(c.reply, c.version, c.close), c.head) << c.name;
}

}  // namespace
}  // namespace moonwake::net
