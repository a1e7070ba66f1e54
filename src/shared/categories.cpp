/*
 * Holds one constant row per tradable market category and answers lookups by enum value or by
 * word. A row's position equals the number of its enum value, so the lookup by enum is a plain
 * index, while the lookup by word compares row after row. A compile-time check guards that order.
 * The table has static storage and never changes, so the pointers and spans handed out stay valid
 * for the whole run.
 */
#include "shared/categories.hpp"

#include <array>

#include "shared/events.hpp"
#include "shared/models.hpp"

namespace moonwake::categories {

namespace {

// Weather and the leagues are named as the exchange names them; the political series are this
// product's choice of questions.
constexpr std::array<std::string_view, 8> weather_series = {"KXHIGHNY",  "KXHIGHCHI", "KXHIGHMIA", "KXHIGHLAX",
                                                            "KXHIGHAUS", "KXHIGHDEN", "KXHIGHPHIL", "KXHIGHTHOU"};
// Rows hold spans over these arrays, not copies, so the arrays need static storage. The size is
// written out: a ticker too many fails to compile, while a size larger than the list would leave
// empty tickers at the end.
constexpr std::array<std::string_view, 4> political_series = {"KXGOVSHUT", "KXSENATEPASS", "KXHOUSEVOTE", "KXVETO"};
constexpr std::array<std::string_view, 1> nhl_series = {"KXNHLGAME"};
constexpr std::array<std::string_view, 1> nba_series = {"KXNBAGAME"};
constexpr std::array<std::string_view, 1> mlb_series = {"KXMLBGAME"};

// Fields a row leaves out keep their defaults, so analysis_key and discovery are empty outside the
// Weather row. Initialisers must follow the member order of Category.
constexpr std::array<Category, 5> table = {{
    {.category = MarketCategory::Weather,
     .label = "Weather",
     .series = weather_series,
     .switch_key = "weather_enabled",
     .switch_default = true,
     .auto_bet_key = "auto_bet_weather",
     .last_run_key = "weather_last_run",
     .analysis_key = "weather_analysis",
     .discovery = Discovery{"Climate and Weather", "KXHIGH"},
     .channel = Channel::Weather,
     .scan_trigger = true,
     .status_report = true,
     .active_scanner = true},
    {.category = MarketCategory::Political,
     .label = "Political",
     .series = political_series,
     .switch_key = "political_enabled",
     .switch_default = true,
     .auto_bet_key = "auto_bet_political",
     .last_run_key = "political_last_run",
     .channel = Channel::Political,
     .scan_trigger = true,
     .status_report = true,
     .active_scanner = true},
    {.category = MarketCategory::Nhl,
     .label = "NHL",
     .series = nhl_series,
     .switch_key = "nhl_enabled",
     .switch_default = true,
     .auto_bet_key = std::nullopt,
     .last_run_key = "nhl_last_run",
     .channel = std::nullopt,
     .scan_trigger = true,
     .status_report = false,
     .active_scanner = false},
    {.category = MarketCategory::Nba,
     .label = "NBA",
     .series = nba_series,
     .switch_key = "nba_enabled",
     .switch_default = false,
     .auto_bet_key = std::nullopt,
     .last_run_key = "nba_last_run",
     .channel = std::nullopt,
     .scan_trigger = false,
     .status_report = false,
     .active_scanner = false},
    {.category = MarketCategory::Mlb,
     .label = "MLB",
     .series = mlb_series,
     .switch_key = "mlb_enabled",
     .switch_default = true,
     .auto_bet_key = "auto_bet_mlb",
     .last_run_key = "mlb_last_run",
     .channel = Channel::Mlb,
     .scan_trigger = true,
     .status_report = true,
     .active_scanner = true},
}};

// The configuration's switches are kept by a category's place in MarketCategory.
constexpr bool in_enum_order() {
  // Weather must be 0 and, with five rows, Mlb must be 4. The final comparison then requires Other
  // to be 5, so a category added to the enum before Other without a row fails the build.
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (static_cast<std::size_t>(table[i].category) != i) return false;
  }
  return table.size() == static_cast<std::size_t>(MarketCategory::Other);
}
static_assert(in_enum_order(), "one row per category but \"other\", in the order of MarketCategory");

}  // namespace

std::span<const Category> all() { return table; }

// Other converts to 5, which is the table's size, so it fails the bound and gives null, as does a
// value outside the enum.
const Category* find(MarketCategory category) {
  auto i = static_cast<std::size_t>(category);
  return i < table.size() ? &table[i] : nullptr;
}

// The comparison is exact and uses the JSON word, not the label shown on screens. "other" has no
// row and so falls through to null.
const Category* find(std::string_view word) {
  for (const auto& row : table) {
    if (json::word(row.category) == word) return &row;
  }
  return nullptr;
}

}  // namespace moonwake::categories
