// A request target as the frame splits it: the route table matches the path, path parameters
// are percent-decoded, and the list routes read the query string into their records.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/request.hpp"
#include "api/router.hpp"
#include "check.hpp"
#include "engine/host.hpp"
#include "net/request_text.hpp"
#include "shared/api.hpp"
#include "shared/json.hpp"

using namespace moonwake;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Static, so the table is built on the first input and shared by all later ones.
  static const api::RouteTable table(engine::all_routers());
  const std::string_view target(reinterpret_cast<const char*>(data), size);
  const std::string_view path = target.substr(0, target.find('?'));
  // The path is shorter than the target only if a question mark was found. "/a?x=1" splits into
  // "/a" and "x=1"; a second question mark stays in the query.
  const std::string_view query = path.size() < target.size() ? target.substr(path.size() + 1) : std::string_view{};

  for (api::Method method : {api::Method::Get, api::Method::Head, api::Method::Post, api::Method::Put,
                             api::Method::Options, api::Method::Other}) {
    auto match = table.find(method, path);
    if (!match.path_known) {
      check(match.route == nullptr && match.params.empty(), "an unknown path matches nothing");
      continue;
    }
    // Holds for every method in the list, also one the path does not serve.
    check(!match.allow.empty(), "a known path has methods");
    for (std::string_view raw : match.params) {
      check(!raw.empty() && raw.find('/') == std::string_view::npos, "a parameter is one whole segment");
      // Parameters are views into the fuzzer's buffer, not copies, so comparing addresses is
      // enough.
      check(raw.data() >= path.data() && raw.data() + raw.size() <= path.data() + path.size(),
            "a parameter lies in the path");
      // The slash check above is on the raw text: "%2F" passes it and decodes to a slash, three
      // bytes becoming one.
      const std::string decoded = net::percent_decode(raw);
      check(decoded.size() <= raw.size(), "decoding never lengthens");
      (void)json::is_valid_utf8(decoded);
    }
  }

  for (const auto& [key, value] : net::parse_form(query)) {
    check(key.size() + value.size() <= query.size(), "a pair is no longer than the query");
  }
  (void)api::read_query<TradeListRequest>(query);
  (void)api::read_query<MarketListRequest>(query);
  (void)net::is_json_content_type(target);
  // The three calls above have no expected answer; they only have to return without crashing.
  return 0;
}
