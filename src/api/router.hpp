// Routes as the route modules declare them, and the table the frame matches requests against.
// Nothing here knows HTTP framing: the frame hands a handler a Request and sends back its Reply.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/claims.hpp"
#include "api/state.hpp"

namespace moonwake::api {

enum class Method : std::uint8_t { Get, Head, Post, Put, Delete, Patch, Options, Other };

std::string_view method_name(Method m);
Method parse_method(std::string_view name);

// Whether a route needs a valid bearer token.
enum class Token : std::uint8_t { Public, Required };
// Whether a route reads a JSON body (and so checks Content-Type and the body limit).
enum class Body : std::uint8_t { None, Json };
// Where a handler runs: on the worker pool (store reads); on the one writer thread, for handlers
// that change the store (a write may wait seconds for another process's lock, and must not hold a
// worker that reads meanwhile); on the small password pool, for handlers that hash or verify a
// password (about 20 ms and 19 MiB each, so only a few run at once and a flood of them queues
// there instead of taking every worker); or, for trivial answers, in place on the I/O thread.
enum class Runs : std::uint8_t { OnWorkers, Writes, Hashing, Inline };

struct Request {
  std::vector<std::string> params;  // path parameters, percent-decoded, in pattern order
  std::string_view path;            // the raw path as sent, without the query
  std::string_view query;           // the raw query string, without "?"
  std::string_view body;
  std::optional<moonwake::auth::Claims> claims;     // set on routes that need a token

  // The value of the first header of this name (case-insensitive); empty when there is none.
  std::string_view header(std::string_view name) const {
    return find_header != nullptr ? find_header(headers, name) : std::string_view{};
  }
  // Set by the frame: its parsed request and how to look a header up in it.
  const void* headers = nullptr;
  std::string_view (*find_header)(const void* headers, std::string_view name) = nullptr;
};

// A reply body made piece by piece, for bodies too large to hold at once. The frame asks for the
// next piece on the worker pool only after the previous one is written, so a slow reader holds
// the producer back instead of letting the pieces pile up in memory.
class BodySource {
 public:
  enum class Step : std::uint8_t {
    More,    // out holds the next piece (possibly empty) and more follow
    Done,    // out holds the last piece (possibly empty)
    Failed,  // the body cannot be finished: the client must see it cut short
  };
  virtual ~BodySource() = default;
  virtual Step next(std::string& out) = 0;
};

struct Reply {
  unsigned status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Set: the reply is sent in chunks, `body` first, then each piece of the source.
  std::shared_ptr<BodySource> stream = nullptr;
};

Reply json_reply(std::string body, unsigned status = 200);
Reply text_reply(unsigned status, std::string text);

using Handler = std::function<Reply(const ApiState&, const Request&)>;

struct Route {
  Method method;
  std::string path;  // "/api/v1/scanners/{name}/toggle": a {param} stands for one segment
  Token token;
  Body body;
  Handler handler;
  Runs runs = Runs::OnWorkers;
  bool upgrade = false;  // a WebSocket upgrade request is handed to a live session instead
};

using Router = std::vector<Route>;

// The merged routers of every module.
class RouteTable {
 public:
  explicit RouteTable(const std::vector<Router>& routers);

  struct Match {
    const Route* route = nullptr;         // the route for this method, if any
    bool path_known = false;              // some route has this path
    std::vector<std::string_view> params; // raw (still percent-encoded) segments of the {params}
    std::string allow;                    // the methods of the path, for 405 and preflights
  };

  // HEAD matches the GET route of a path.
  Match find(Method method, std::string_view path) const;

 private:
  struct Pattern {
    std::vector<std::string> segments;  // "{...}" marks a parameter
    std::vector<Route> routes;
    std::string allow;
  };
  static bool matches(const Pattern& p, std::string_view path, std::vector<std::string_view>* params);

  std::vector<Pattern> patterns_;
};

}  // namespace moonwake::api
