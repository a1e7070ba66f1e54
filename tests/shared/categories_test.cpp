/*
 * Checks the category table against a second, hand-written copy of its rows, then checks what is
 * built on that table. Lookups by category and by word must lead to the same row, and
 * CategoryConfig must write its switches in the table's order. The copy in expected drives most of
 * the loops, so a new category needs a row there at the same position as in the table.
 */
#include "shared/categories.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shared/events.hpp"
#include "shared/models.hpp"

namespace moonwake {
namespace {

// One expected table row, filled by position. The last three members are neighbouring bools, so
// swapping two values still compiles and shows up only as a failed comparison. An empty
// auto_bet_key or channel means the category has none, as with nhl and nba.
struct Row {
  MarketCategory category;
  std::string word;
  std::string label;
  std::vector<std::string> series;
  std::string switch_key;
  bool switch_default;
  std::optional<std::string> auto_bet_key;
  std::string last_run_key;
  std::optional<Channel> channel;
  bool scan_trigger;
  bool status_report;
  bool active_scanner;
};

// The rows as the routes, the store and the engine have always read them: a changed key is a
// setting lost from every store, a changed series a category that trades nothing.
const std::vector<Row> expected = {
    {MarketCategory::Weather, "weather", "Weather",
     {"KXHIGHNY", "KXHIGHCHI", "KXHIGHMIA", "KXHIGHLAX", "KXHIGHAUS", "KXHIGHDEN", "KXHIGHPHIL", "KXHIGHTHOU"},
     "weather_enabled", true,
     "auto_bet_weather", "weather_last_run", Channel::Weather, true, true, true},
    {MarketCategory::Political, "political", "Political", {"KXGOVSHUT", "KXSENATEPASS", "KXHOUSEVOTE", "KXVETO"},
     "political_enabled", true, "auto_bet_political", "political_last_run", Channel::Political, true, true, true},
    {MarketCategory::Nhl, "nhl", "NHL", {"KXNHLGAME"}, "nhl_enabled", true, std::nullopt, "nhl_last_run",
     std::nullopt, true, false, false},
    {MarketCategory::Nba, "nba", "NBA", {"KXNBAGAME"}, "nba_enabled", false, std::nullopt, "nba_last_run",
     std::nullopt, false, false, false},
    {MarketCategory::Mlb, "mlb", "MLB", {"KXMLBGAME"}, "mlb_enabled", true, "auto_bet_mlb", "mlb_last_run",
     Channel::Mlb, true, true, true},
};

TEST(CategoryTable, PinsEveryRow) {
  auto rows = categories::all();
  // Must stop the test on a mismatch, because the loop indexes expected with the table's size.
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    const Row& want = expected[i];
    // Names the category in each failure below, which would otherwise show only the differing
    // values.
    SCOPED_TRACE(want.word);
    EXPECT_EQ(row.category, want.category);
    // The word used in JSON comes from the enumeration, not from the row, so this ties the two
    // together.
    EXPECT_EQ(json::word(row.category), want.word);
    EXPECT_EQ(row.label, want.label);
    // Copied into a vector because the comparison needs the same type on both sides; order counts
    // as well as content.
    EXPECT_EQ(std::vector<std::string>(row.series.begin(), row.series.end()), want.series);
    EXPECT_EQ(row.switch_key, want.switch_key);
    EXPECT_EQ(row.switch_default, want.switch_default);
    // The key is dereferenced only when present, and copied to a string so that the text is
    // compared.
    EXPECT_EQ(row.auto_bet_key ? std::optional<std::string>(*row.auto_bet_key) : std::nullopt, want.auto_bet_key);
    EXPECT_EQ(row.last_run_key, want.last_run_key);
    EXPECT_EQ(row.channel, want.channel);
    EXPECT_EQ(row.scan_trigger, want.scan_trigger);
    EXPECT_EQ(row.status_report, want.status_report);
    EXPECT_EQ(row.active_scanner, want.active_scanner);
  }
}

TEST(CategoryTable, FindsRowsByCategoryAndWord) {
  for (const auto& want : expected) {
    // A null result has to end the test here, since the next line dereferences it.
    ASSERT_NE(categories::find(want.category), nullptr) << want.word;
    EXPECT_EQ(categories::find(want.category)->category, want.category);
    // Compares addresses, not contents: both lookups must return the same row object, so neither
    // may hand out a copy.
    EXPECT_EQ(categories::find(want.word), categories::find(want.category)) << want.word;
  }
  EXPECT_EQ(categories::find(MarketCategory::Other), nullptr);
  // Word lookup is exact. A label such as "NHL", a trailing space, the empty string and words
  // without a row, such as "other" and "all", give null rather than a near match.
  for (std::string word : {"other", "all", "NHL", "Weather", "", "nhl "}) {
    EXPECT_EQ(categories::find(word), nullptr) << word;
  }
}

// The configuration's switches are written under the table's keys, in its order, and each
// category's switch is its own.
TEST(CategoryTable, SwitchesOfTheConfiguration) {
  CategoryConfig config;
  config.set(MarketCategory::Nhl, false);
  EXPECT_EQ(json::to_text(config),
            R"({"weather_enabled":true,"political_enabled":true,"nhl_enabled":false,"nba_enabled":true,)"
            R"("mlb_enabled":true})");
  for (const auto& want : expected) {
    EXPECT_EQ(config.enabled(want.category), want.category != MarketCategory::Nhl) << want.word;
  }
  // Other has no row and therefore no switch: it reads as disabled, and setting it to true is
  // accepted but changes nothing.
  EXPECT_FALSE(config.enabled(MarketCategory::Other));
  config.set(MarketCategory::Other, true);
  EXPECT_FALSE(config.enabled(MarketCategory::Other));
}

TEST(CategoryTable, DisplayNames) {
  EXPECT_EQ(display_name(MarketCategory::Weather), "Weather");
  // The display name is not the row's label: this category shows "Nhl" here but is labelled "NHL"
  // in the table, so one cannot replace the other.
  EXPECT_EQ(display_name(MarketCategory::Nhl), "Nhl");
  EXPECT_EQ(display_name(MarketCategory::Mlb), "Mlb");
  EXPECT_EQ(display_name(MarketCategory::Other), "Other");
}

}  // namespace
}  // namespace moonwake
