/*
 * Hands out one spdlog logger per target and rewrites control characters and malformed bytes in
 * each message before the sinks see it. get() reuses a logger registered with spdlog or builds an
 * EscapingLogger from the settings in Registry. Changes to level and sinks are stored there for
 * later loggers and applied to existing ones through apply_all, all under one mutex, so a logger
 * being created cannot miss a change.
 */
#include "shared/log.hpp"

#include <mutex>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "shared/text.hpp"

namespace moonwake::log {

namespace {

// In UTF-8 the C1 controls are C2 80 to C2 9F; C2 A0, the no-break space, is ordinary text.
// Testing the length first keeps text[i + 1] in range.
bool is_c1(std::string_view text, std::size_t i, std::size_t length) {
  return length == 2 && static_cast<unsigned char>(text[i]) == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

// Finds the next byte that escape() rewrites; text.size() when there is none.
std::size_t next_unsafe(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      ++i;
      continue;
    }
    // Below 0x80 only the C0 controls and DEL are left at this point.
    if (c < 0x80) return i;
    const std::size_t n = utf8_sequence(text, i);
    if (n == 0 || is_c1(text, i, n)) return i;
    i += n;
  }
  return text.size();
}

// Escapes each message once, before any sink formats it, so every sink (and every pattern a
// sink is given) writes the same safe text.
class EscapingLogger final : public spdlog::logger {
 public:
  using spdlog::logger::logger;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string_view payload(msg.payload.data(), msg.payload.size());
    if (!needs_escape(payload)) {
      spdlog::logger::sink_it_(msg);
      return;
    }
    // The copied log_msg only views its payload, so this string must live until sink_it_ returns.
    const std::string safe = escape(payload);
    spdlog::details::log_msg copy = msg;
    copy.payload = spdlog::string_view_t(safe.data(), safe.size());
    spdlog::logger::sink_it_(copy);
  }
};

struct Registry {
  std::mutex mutex;
  spdlog::sink_ptr sink = [] {
    auto s = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    s->set_formatter(std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%fZ %^%-5l%$ %n: %v",
                                                                spdlog::pattern_time_type::utc));
    return s;
  }();
  spdlog::level::level_enum level = spdlog::level::info;
  std::vector<spdlog::sink_ptr> extra;
};

// Built on first use, with initialisation that C++ makes thread-safe, so loggers can be requested
// during static start-up.
Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

bool needs_escape(std::string_view text) { return next_unsafe(text, 0) < text.size(); }

std::string escape(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t done = 0;
  for (std::size_t i = next_unsafe(text, 0); i < text.size(); i = next_unsafe(text, done)) {
    out.append(text.substr(done, i - done));
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // next_unsafe stops at a high byte only for a C1 control or a malformed sequence, so a length
    // of 2 here can only mean C1.
    const std::size_t n = c >= 0x80 ? utf8_sequence(text, i) : 0;
    if (n == 2) {  // a C1 control: U+0080 to U+009F
      const unsigned char code = static_cast<unsigned char>(text[i + 1]);
      out += "\\u00";
      out += hex[code >> 4];
      out += hex[code & 0xF];
      done = i + 2;
      continue;
    }
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
    // Consumes one byte, so each malformed byte is judged and escaped separately.
    done = i + 1;
  }
  out.append(text.substr(done));
  return out;
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  auto& r = registry();
  // Held from lookup to registration: otherwise two threads could both find no logger, and spdlog
  // throws when a name is registered twice.
  std::lock_guard lock(r.mutex);
  std::string name(target);
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = std::make_shared<EscapingLogger>(name, r.sink);
  for (auto& extra : r.extra) logger->sinks().push_back(extra);
  logger->set_level(r.level);
  spdlog::register_logger(logger);
  return logger;
}

void set_level(spdlog::level::level_enum level) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.level = level;
  spdlog::apply_all([level](const std::shared_ptr<spdlog::logger>& l) { l->set_level(level); });
}

void add_sink(spdlog::sink_ptr sink) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.extra.push_back(sink);
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& l) { l->sinks().push_back(sink); });
}

void remove_sink(const spdlog::sink_ptr& sink) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Removed from the stored list as well, or loggers created later would still receive it. Every
  // equal entry goes, so a sink added twice needs one call.
  std::erase(r.extra, sink);
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& l) { std::erase(l->sinks(), sink); });
}

}  // namespace moonwake::log
