// Requests and replies as the frame hands them to a service and takes them back, and the table
// a service's routes are matched in. Nothing here knows HTTP framing or what is served.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moonwake::net {

enum class Method : std::uint8_t { Get, Head, Post, Put, Delete, Patch, Options, Other };

std::string_view method_name(Method m);
Method parse_method(std::string_view name);

// Whether a route needs the service's credentials (a bearer token for the engine API service).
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

// A route of a service whose handlers need nothing but the request.
using Handler = std::function<Reply(const Request&)>;

struct Route {
  Method method;
  std::string path;  // "/trade-api/v2/markets/{ticker}": a {param} stands for one segment
  Token token;
  Body body;
  Handler handler;
  Runs runs = Runs::OnWorkers;
  bool upgrade = false;  // a WebSocket upgrade request is handed to the service's session instead
};

using Router = std::vector<Route>;

// The paths of a table's routes as patterns, matched segment by segment.
class PathPatterns {
 public:
  // The number of the pattern of `path`, made when no route had it yet; the method joins its Allow list.
  std::size_t add(std::string_view path, Method method);

  struct Hit {
    std::size_t pattern = 0;
    std::vector<std::string_view> params;  // raw (still percent-encoded) segments of the {params}
  };
  // The first pattern the path matches.
  std::optional<Hit> match(std::string_view path) const;
  // The methods of a pattern's routes, for 405 and preflights.
  const std::string& allow(std::size_t pattern) const { return patterns_[pattern].allow; }

 private:
  struct Pattern {
    std::vector<std::string> segments;  // "{...}" marks a parameter
    std::string allow;
  };
  static bool matches(const Pattern& p, std::string_view path, std::vector<std::string_view>* params);

  std::vector<Pattern> patterns_;
};

// The merged routers of a service. R is the service's route type: a `method` and a `path`, and
// whatever the service keeps beside them.
template <class R>
class RouteTable {
 public:
  explicit RouteTable(const std::vector<std::vector<R>>& routers) {
    for (const auto& router : routers) {
      for (const auto& route : router) {
        std::size_t pattern = patterns_.add(route.path, route.method);
        if (pattern == of_pattern_.size()) of_pattern_.emplace_back();
        of_pattern_[pattern].push_back(routes_.size());
        routes_.push_back(route);
      }
    }
  }

  struct Match {
    const R* route = nullptr;              // the route for this method, if any
    bool path_known = false;               // some route has this path
    std::vector<std::string_view> params;  // raw (still percent-encoded) segments of the {params}
    std::string allow;                     // the methods of the path, for 405 and preflights
    std::size_t index = 0;                 // the route's place in the table
  };

  // HEAD matches the GET route of a path; of two routes for one method and path, the later.
  Match find(Method method, std::string_view path) const {
    Match m;
    auto hit = patterns_.match(path);
    if (!hit) return m;
    m.path_known = true;
    m.params = std::move(hit->params);
    m.allow = patterns_.allow(hit->pattern);
    Method wanted = method == Method::Head ? Method::Get : method;
    for (std::size_t i : of_pattern_[hit->pattern]) {
      if (routes_[i].method != wanted) continue;
      m.route = &routes_[i];
      m.index = i;
    }
    return m;
  }

  const R& operator[](std::size_t index) const { return routes_[index]; }

 private:
  PathPatterns patterns_;
  std::vector<std::vector<std::size_t>> of_pattern_;  // each pattern's routes, by place in routes_
  std::vector<R> routes_;
};

}  // namespace moonwake::net
