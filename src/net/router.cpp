/*
 * Keeps the paths of a route table as lists of segments and finds the one a request's path fits.
 * Patterns are numbered in the order they are added, and RouteTable uses those numbers as indexes
 * into its own lists. Matching tries them in that same order, so the order of registration decides
 * between overlapping paths.
 */
#include "net/router.hpp"

#include <array>

namespace moonwake::net {

namespace {
// Indexed by the value of Method, so the order must follow the enum; the empty last entry stands
// for Other.
constexpr std::array<std::string_view, 8> method_names = {"GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS", ""};

// Starts after the leading slash. "/a/{b}" gives "a" and "{b}", while "/a/" gives "a" and an empty
// segment, so a trailing slash makes a different pattern.
std::vector<std::string> split_pattern(std::string_view path) {
  std::vector<std::string> out;
  std::size_t pos = 1;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    out.emplace_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

bool is_param(const std::string& segment) { return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}'; }
}  // namespace

std::string_view method_name(Method m) { return method_names[static_cast<std::size_t>(m)]; }

// Case counts, as it does for HTTP methods: "get" is Other.
Method parse_method(std::string_view name) {
  for (std::size_t i = 0; i + 1 < method_names.size(); ++i) {
    if (method_names[i] == name) return static_cast<Method>(i);
  }
  return Method::Other;
}

Reply json_reply(std::string body, unsigned status) { return Reply{status, "application/json", std::move(body), {}, nullptr}; }

Reply text_reply(unsigned status, std::string text) {
  return Reply{status, "text/plain; charset=utf-8", std::move(text), {}, nullptr};
}

// Segments are compared as written, parameter names included: "/x/{a}" and "/x/{b}" become two
// patterns with separate Allow lists. Routes meant to share a path must spell it alike.
std::size_t PathPatterns::add(std::string_view path, Method method) {
  auto segments = split_pattern(path);
  std::size_t at = 0;
  while (at < patterns_.size() && patterns_[at].segments != segments) ++at;
  if (at == patterns_.size()) patterns_.push_back(Pattern{std::move(segments), {}});
  std::string& allow = patterns_[at].allow;
  if (!allow.empty()) allow += ",";
  allow += method_name(method);
  // RouteTable::find answers HEAD with the GET route, so the list offers both.
  if (method == Method::Get) allow += ",HEAD";
  return at;
}

bool PathPatterns::matches(const Pattern& p, std::string_view path, std::vector<std::string_view>* params) {
  if (path.empty() || path.front() != '/') return false;
  std::size_t pos = 1;
  for (std::size_t i = 0; i < p.segments.size(); ++i) {
    // The path has run out of segments; going on would make substr throw.
    if (pos > path.size()) return false;
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(pos, end - pos);
    if (is_param(p.segments[i])) {
      if (segment.empty()) return false;
      params->push_back(segment);
    } else if (segment != p.segments[i]) {
      return false;
    }
    pos = end + 1;
  }
  // After the path's last segment pos is one past its size: "/a" ends at 3 for a size of 2. A
  // smaller pos means segments are left over, as in "/a/b" against "/a".
  return pos == path.size() + 1;
}

// The first fit wins, so a fixed path such as "/x/all" must be added before "/x/{id}" to be
// reached.
std::optional<PathPatterns::Hit> PathPatterns::match(std::string_view path) const {
  Hit hit;
  for (; hit.pattern < patterns_.size(); ++hit.pattern) {
    // A pattern that failed halfway may have left parameters behind.
    hit.params.clear();
    if (matches(patterns_[hit.pattern], path, &hit.params)) return hit;
  }
  return std::nullopt;
}

}  // namespace moonwake::net
