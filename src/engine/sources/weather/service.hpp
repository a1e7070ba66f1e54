// What the weather data services' clients share: a GET over net/ with the service's headers,
// a cache that honours Cache-Control and Last-Modified, and failures as one line that names the
// service and never holds the API key.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/sources/weather/clients.hpp"
#include "net/client.hpp"
#include "shared/expected.hpp"
#include "shared/json.hpp"

namespace moonwake::engine::sources::weather {

// Query text with every value percent-encoded.
class Query {
 public:
  Query& add(std::string_view key, std::string_view value);
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// A body that is no error form a client knows, short and on one line.
std::string excerpt(std::string_view body);

// Reads a body into one of the json records, or says where it does not fit.
template <class T>
Expected<T, std::string> read_body(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return unexpected("the reply is not JSON: " + doc.error());
  auto record = json::read<T>(*doc);
  if (!record) return unexpected(record.error().text());
  return std::move(*record);
}

class ServiceClient {
 public:
  using Clock = std::chrono::steady_clock;
  // What a refusal's body says, in the service's words (without the service's name).
  using Describe = std::function<std::string(const net::HttpReply&)>;

  // `name` opens every failure ("weather service"); `accept` is the service's media type.
  static Expected<std::unique_ptr<ServiceClient>, std::string> create(std::string name, ServiceSettings settings,
                                                                      std::string accept, Describe describe);

  // The body of the 200 reply to GET `path` (below the base path, with its query), from the
  // cache while it is fresh or the service says it has not changed.
  Expected<std::string, std::string> get(const std::string& path);

  // The reply to GET `path`, read by `read` (a body → Expected<record, why it does not read>).
  template <class Read>
  auto fetch(Read read, const std::string& path) -> decltype(read(std::string_view{})) {
    auto body = get(path);
    if (!body) return unexpected(std::move(body.error()));
    auto record = read(std::string_view(*body));
    if (!record) {
      return unexpected(
          failure("the reply to " + path.substr(0, path.find('?')) + " does not read: " + record.error()));
    }
    return record;
  }

  // "<name>: <what>", the API key blanked out.
  std::string failure(std::string_view what) const;

  void stop() { client_->stop(); }

 private:
  struct Entry {
    std::string body;
    std::string last_modified;
    std::chrono::seconds max_age{0};
    Clock::time_point fresh_until;
  };

  ServiceClient(std::string name, ServiceSettings settings, net::ClientOptions options, std::string accept,
                Describe describe);
  void keep(const std::string& path, Entry entry);

  std::string name_;
  ServiceSettings settings_;
  net::Headers headers_;
  Describe describe_;
  std::unique_ptr<net::Client> client_;
  std::unique_ptr<net::Client::Channel> channel_;
  std::mutex cache_mutex_;
  std::map<std::string, Entry> cache_;
};

}  // namespace moonwake::engine::sources::weather
