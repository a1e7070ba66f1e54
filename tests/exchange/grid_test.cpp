// A market's price grid: a limit moves onto it only toward the price that costs us nothing, on
// the grid the market lists or, where it lists none, on the whole cent.
#include "exchange/grid.hpp"

#include <gtest/gtest.h>

namespace moonwake::exchange {
namespace {

Dollars usd(std::string_view text) { return *parse_dollars(text); }

Market with_ranges(std::optional<std::vector<PriceRange>> ranges) {
  Market m;
  m.ticker = "KXTEST-26DEC17";
  m.price_ranges = std::move(ranges);
  return m;
}

// $0.001 below $0.10 and above $0.90, the cent between.
Market tapered() {
  return with_ranges(std::vector<PriceRange>{{usd("0"), usd("0.10"), usd("0.001")},
                                             {usd("0.10"), usd("0.90"), usd("0.01")},
                                             {usd("0.90"), usd("1"), usd("0.001")}});
}

TEST(PriceGrid, ALimitMovesOnlyTowardTheSideThatCostsUsNothing) {
  const Market cents = with_ranges(std::nullopt);
  const Market listed_cents = with_ranges(std::vector<PriceRange>{{usd("0"), usd("1"), usd("0.01")}});
  const Market fine = tapered();
  struct Case {
    const Market* market;
    std::string_view price;
    Rounding toward;
    std::optional<std::string_view> expected;
  };
  const Case cases[] = {
      // No grid listed: the whole cent.
      {&cents, "0.56", Rounding::Down, "0.56"},
      {&cents, "0.567", Rounding::Down, "0.56"},
      {&cents, "0.561", Rounding::Up, "0.57"},
      {&cents, "0.004", Rounding::Down, std::nullopt},  // nothing to buy at below a cent
      {&cents, "0.004", Rounding::Up, "0.01"},
      {&cents, "0.995", Rounding::Up, std::nullopt},    // nothing to sell at above 99 cents
      {&cents, "0.995", Rounding::Down, "0.99"},
      {&cents, "1.20", Rounding::Down, "0.99"},         // $1 itself does not trade
      {&cents, "0", Rounding::Up, "0.01"},
      {&listed_cents, "0.567", Rounding::Down, "0.56"},
      // The tapered grid: tenths of a cent at the tails, cents between.
      {&fine, "0.0567", Rounding::Down, "0.056"},
      {&fine, "0.0567", Rounding::Up, "0.057"},
      {&fine, "0.105", Rounding::Down, "0.10"},
      {&fine, "0.105", Rounding::Up, "0.11"},
      {&fine, "0.0995", Rounding::Up, "0.10"},          // across the edge of two ranges
      {&fine, "0.899", Rounding::Up, "0.90"},
      {&fine, "0.9005", Rounding::Down, "0.90"},
      {&fine, "0.9995", Rounding::Down, "0.999"},
      {&fine, "0.9995", Rounding::Up, std::nullopt},
      {&fine, "0.0004", Rounding::Down, std::nullopt},
      {&fine, "0.0004", Rounding::Up, "0.001"},
      {&fine, "0.42", Rounding::Up, "0.42"},
  };
  for (const auto& c : cases) {
    auto got = on_grid(*c.market, usd(c.price), c.toward);
    std::optional<Dollars> want;
    if (c.expected) want = usd(*c.expected);
    EXPECT_EQ(got, want) << c.price << (c.toward == Rounding::Down ? " down" : " up");
  }
  EXPECT_EQ(not_worse_for(BookSide::Bid), Rounding::Down);
  EXPECT_EQ(not_worse_for(BookSide::Ask), Rounding::Up);
}

TEST(PriceGrid, AGridThatCannotBeReadOffersNoPrice) {
  // A step of nothing, or a range that ends before it starts, is left out; the rest still counts.
  auto broken =
      with_ranges(std::vector<PriceRange>{{usd("0"), usd("1"), usd("0")}, {usd("0.9"), usd("0.1"), usd("0.01")}});
  EXPECT_EQ(on_grid(broken, usd("0.5"), Rounding::Down), std::nullopt);
  auto partly =
      with_ranges(std::vector<PriceRange>{{usd("0"), usd("1"), usd("0")}, {usd("0.20"), usd("0.80"), usd("0.05")}});
  EXPECT_EQ(on_grid(partly, usd("0.52"), Rounding::Down), usd("0.50"));
  EXPECT_EQ(on_grid(partly, usd("0.12"), Rounding::Down), std::nullopt);
  EXPECT_EQ(on_grid(partly, usd("0.12"), Rounding::Up), usd("0.20"));
}

TEST(PriceGrid, OnlyGridPricesInsideZeroAndADollarAreOnIt) {
  const Market cents = with_ranges(std::nullopt);
  const Market fine = tapered();
  struct Case {
    const Market* market;
    std::string_view price;
    bool on;
  };
  const Case cases[] = {{&cents, "0.45", true},  {&cents, "0.455", false}, {&cents, "0", false},
                        {&cents, "1", false},    {&cents, "0.01", true},   {&fine, "0.005", true},
                        {&fine, "0.105", false}, {&fine, "0.995", true},   {&fine, "0.0005", false}};
  for (const auto& c : cases) EXPECT_EQ(is_on_grid(*c.market, usd(c.price)), c.on) << c.price;
}

}  // namespace
}  // namespace moonwake::exchange
