// The one table of market categories: per category what the engine trades, the keys it is
// switched and stamped under, where it is announced, and how each route treats it. A new
// category is a new row here (and its word in MarketCategory), not an edit of every route.
//
// It sits in the shared library, not beside the engine, because the store (the configuration's
// switch keys), the routes and the engine all read it, and only this library is under all three.
// Whether a scanner runs for a category is the engine's scanner registry's to say, not this table's.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace moonwake {

// Declared whole in shared/models.hpp and shared/events.hpp, which read this table.
enum class MarketCategory;
enum class Channel;

}  // namespace moonwake

namespace moonwake::categories {

// Series of the exchange found from its own listing: those of its category whose tickers begin
// with the prefix, beside the ones the table names.
struct Discovery {
  std::string_view exchange_category;  // "Climate and Weather"
  std::string_view ticker_prefix;      // "KXHIGH"
};

struct Category {
  MarketCategory category;
  std::string_view label;                        // as the screens name it: "NHL"
  std::span<const std::string_view> series;      // the exchange's series whose open markets it trades
  std::string_view switch_key;                   // the engine state key of its scanner switch
  bool switch_default = true;                    // the switch in a new store
  std::optional<std::string_view> auto_bet_key;  // none: its signals always wait for approval
  std::string_view last_run_key;                 // stamped with each sync of its markets
  std::optional<std::string_view> analysis_key;  // where its scanner's latest analysis is kept
  std::optional<Discovery> discovery;            // more series to find from the exchange, daily
  std::optional<Channel> channel;                // the live-event channel named after it, if any

  // Where the routes differ, as they answer today.
  bool scan_trigger = false;    // POST /scan/trigger accepts its word
  bool status_report = false;   // GET /scanners/status reports its switch and last run
  bool active_scanner = false;  // the dashboard's engine status lists it among the active scanners
};

// Every category but "other", in the order of MarketCategory.
std::span<const Category> all();

// The row of a category, or of its word ("nhl"); null for "other" and for unknown words.
const Category* find(MarketCategory category);
const Category* find(std::string_view word);

}  // namespace moonwake::categories
