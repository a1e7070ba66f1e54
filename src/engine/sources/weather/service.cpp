/*
 * Turns a request path into a reply body for the weather clients, keeping replies in a map by
 * path. A lookup answers from the map while the entry is fresh; otherwise the request goes out,
 * and a 200 or 304 renews or drops the entry. One mutex guards the map, held for lookups and
 * changes but not while a request is on its way. Errors leave as text with the key blanked, and
 * small free functions do the text work on headers, queries and coordinates.
 */
#include "engine/sources/weather/service.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/sources/weather/wire.hpp"
#include "shared/text.hpp"
#include "shared/version.hpp"

namespace moonwake::engine::sources::weather {

namespace {

// Enough for every station's points, grids and recent requests; the oldest go first.
constexpr std::size_t cache_entries = 256;

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  // An empty search text matches at every position, so the loop below would insert without end.
  if (what.empty()) return;
  // The search resumes behind the inserted text; a search for "key" would otherwise keep finding
  // it inside "<apikey>".
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// Commas and colons are left as they are: lists and times read plainly, and both are allowed
// in a query.
std::string encode(std::string_view value) { return net::percent_encode(value, ",:"); }

}  // namespace

std::string excerpt(std::string_view body) {
  std::string out;
  // Line breaks and tabs are swapped one for one, so the result holds at most 200 bytes.
  for (char c : body.substr(0, 200)) out += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
  return out;
}

std::string user_agent(std::string_view contact) {
  std::string agent = "Moonwake/" + std::string(product_version);
  std::string kept;
  // A header value holds no line breaks or other control characters.
  for (unsigned char c : contact) {
    // Taken as unsigned, bytes from 0x80 up fail the upper bound, so non-ASCII letters are dropped
    // as well.
    if (c >= 0x20 && c < 0x7f) kept += static_cast<char>(c);
  }
  kept = trim(kept);
  if (!kept.empty()) agent += " (" + kept + ")";
  return agent;
}

Query& Query::add(std::string_view key, std::string_view value) {
  text_ += text_.empty() ? '?' : '&';
  // The key goes in as it is, so it must already be fit for a query.
  text_ += key;
  text_ += '=';
  text_ += encode(value);
  return *this;
}

CacheRules cache_rules(std::string_view cache_control) {
  CacheRules rules;
  while (!cache_control.empty()) {
    auto comma = cache_control.find(',');
    std::string directive = trim(cache_control.substr(0, comma));
    // The last directive has to end the loop explicitly: npos + 1 wraps to 0 and would give the
    // same text again.
    cache_control = comma == std::string_view::npos ? std::string_view{} : cache_control.substr(comma + 1);
    std::string name = directive.substr(0, directive.find('='));
    // Directive names match in any case; unsigned char keeps tolower from getting a negative
    // value, which is undefined.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    name = trim(name);
    if (name == "no-store") {
      rules.store = false;
    } else if (name == "no-cache") {
      rules.max_age = std::chrono::seconds(0);
      rules.stated = true;
    } else if (name == "max-age" && directive.find('=') != std::string::npos) {
      std::string value = trim(std::string_view(directive).substr(directive.find('=') + 1));
      // A quoted "300" reads as 300; the size check keeps a lone quote from counting as both ends.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      long long seconds = 0;
      // A value that is negative or no number leaves the rules untouched, so a 304 with only such
      // a max-age keeps the entry's former lifetime.
      if (parse_decimal(value, seconds) == DecimalText::Ok && seconds >= 0) {
        rules.max_age = std::chrono::seconds(seconds);
        rules.stated = true;
      }
    }
  }
  // Done after the loop, so the place of no-store in the list does not matter: "no-store,
  // max-age=60" ends with 0.
  if (!rules.store) rules.max_age = std::chrono::seconds(0);
  return rules;
}

std::string coordinate_text(double degrees) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", degrees);
  std::string out = text;
  while (out.back() == '0') out.pop_back();
  // Cutting zeros stops at the point: 100.0000 becomes "100." and then "100", its own zeros kept.
  if (out.back() == '.') out.pop_back();
  // A tiny negative such as -0.00001 prints as -0.0000 and is cut down to "-0".
  if (out == "-0") out = "0";
  return out;
}

Expected<std::unique_ptr<ServiceClient>, std::string> ServiceClient::create(std::string name, ServiceSettings settings,
                                                                            std::string accept, Describe describe) {
  auto base = net::parse_base_address(settings.base_url);
  if (!base) return unexpected(name + ": " + base.error());
  // NaN fails the comparison, so the negated test catches it; infinity needs the second test.
  if (!(settings.per_second > 0) || !std::isfinite(settings.per_second)) {
    return unexpected(name + ": the request budget must be a positive number of requests a second");
  }
  if (settings.timeout.count() <= 0) return unexpected(name + ": the time-out must be positive");
  net::ClientOptions options;
  options.base = std::move(*base);
  options.timeout = settings.timeout;
  options.retry = settings.retry;
  options.sleep = settings.sleep;
  // The constructor is private, so make_unique cannot reach it. The options took their copies
  // before settings is moved away here.
  return std::unique_ptr<ServiceClient>(new ServiceClient(std::move(name), std::move(settings), std::move(options),
                                                          std::move(accept), std::move(describe)));
}

// Members are initialised in their declared order: headers_ reads the contact from settings_,
// since the parameter is already moved from, and channel_ needs client_ to exist.
ServiceClient::ServiceClient(std::string name, ServiceSettings settings, net::ClientOptions options, std::string accept,
                             Describe describe)
    : name_(std::move(name)),
      settings_(std::move(settings)),
      headers_{{"User-Agent", user_agent(settings_.contact)}, {"Accept", std::move(accept)}},
      describe_(std::move(describe)),
      client_(std::make_unique<net::Client>(std::move(options))),
      channel_(client_->channel(settings_.per_second)) {}

std::string ServiceClient::failure(std::string_view what) const {
  std::string text = name_ + ": " + std::string(what);
  if (settings_.apikey && !settings_.apikey->empty()) {
    // A path carries the key percent-encoded while other text may quote it plain, so both forms
    // are replaced, the encoded one first so that the plain one cannot break it up.
    replace_all(text, encode(*settings_.apikey), "<apikey>");
    replace_all(text, *settings_.apikey, "<apikey>");
  }
  return text;
}

void ServiceClient::keep(const std::string& path, Entry entry) {
  std::lock_guard lock(cache_mutex_);
  // Replacing an entry evicts nothing. For a new path in a full map, the entry whose freshness
  // ends first goes, whenever it was stored. The lock is taken here, so callers must not hold it.
  if (cache_.size() >= cache_entries && !cache_.contains(path)) {
    auto oldest = std::min_element(cache_.begin(), cache_.end(), [](const auto& a, const auto& b) {
      return a.second.fresh_until < b.second.fresh_until;
    });
    cache_.erase(oldest);
  }
  cache_[path] = std::move(entry);
}

Expected<std::string, std::string> ServiceClient::get(const std::string& path) {
  // Taken before sending, so the time a reply spends on its way counts against its lifetime.
  const Clock::time_point asked = Clock::now();
  std::optional<Entry> cached;
  {
    std::lock_guard lock(cache_mutex_);
    if (auto found = cache_.find(path); found != cache_.end()) {
      if (asked < found->second.fresh_until) return found->second.body;
      // A copy, because the lock is released before the request and another thread may change or
      // evict the entry meanwhile.
      cached = found->second;
    }
  }
  net::Call call{"GET", path, {}, 1, false, headers_};
  if (cached && !cached->last_modified.empty()) call.headers.emplace_back("If-Modified-Since", cached->last_modified);

  auto reply = client_->send(*channel_, call);
  if (!reply) {
    const net::CallError& e = reply.error();
    switch (e.kind) {
      case net::CallError::Kind::Stopped: return unexpected(failure("stopped"));
      case net::CallError::Kind::Status:
        return unexpected(failure(describe_(e.reply) + " (after " +
                                  std::to_string(std::max(1, settings_.retry.attempts)) + " attempts)"));
      case net::CallError::Kind::Auth:
      case net::CallError::Kind::Transport: break;
    }
    return unexpected(failure((e.timed_out ? "no reply in time: " : "") + e.message));
  }

  // A lifetime counts from when the reply was made, which an intermediate cache's Age says.
  auto lifetime = [&](const CacheRules& rules) {
    long long age = 0;
    if (parse_decimal(trim(reply->header("age")), age) != DecimalText::Ok || age < 0) age = 0;
    // With max-age 300 and Age 40 the entry is fresh until 260 s after asking; with Age 400 the
    // min leaves it stale at once, not earlier than asked.
    return asked + rules.max_age - std::min(rules.max_age, std::chrono::seconds(age));
  };

  if (reply->status == 304) {
    if (!cached) return unexpected(failure("304 Not Modified to a request without If-Modified-Since"));
    CacheRules rules = cache_rules(reply->header("cache-control"));
    // The entry goes, but its body still answers this call.
    if (!rules.store) {
      std::lock_guard lock(cache_mutex_);
      cache_.erase(path);
      return std::move(cached->body);
    }
    // A 304 that names no lifetime starts the stored one afresh.
    if (rules.stated) cached->max_age = rules.max_age;
    cached->fresh_until = lifetime(CacheRules{true, cached->max_age, true});
    if (auto modified = reply->header("last-modified"); !modified.empty())
      cached->last_modified = std::string(modified);
    // Copied before the entry is moved into the map.
    std::string body = cached->body;
    keep(path, std::move(*cached));
    return body;
  }
  if (reply->status != 200) return unexpected(failure(describe_(*reply)));

  CacheRules rules = cache_rules(reply->header("cache-control"));
  std::string last_modified = trim(reply->header("last-modified"));
  // A body with no lifetime but a Last-Modified date is worth keeping: each later call can ask
  // whether it changed. With neither, a former entry for the path is dropped too.
  if (rules.store && (rules.max_age.count() > 0 || !last_modified.empty())) {
    keep(path, Entry{reply->body, std::move(last_modified), rules.max_age, lifetime(rules)});
  } else {
    std::lock_guard lock(cache_mutex_);
    cache_.erase(path);
  }
  return std::move(reply->body);
}

}  // namespace moonwake::engine::sources::weather
