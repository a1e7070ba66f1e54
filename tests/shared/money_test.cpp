// The exchange's fixed-point text read exactly and written back as requests want it.
#include "shared/money.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace moonwake {
namespace {

TEST(FixedPoint, DollarsReadExactlyOrNotAtAll) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> micros;
  };
  const Case cases[] = {
      {"0.5600", 560'000},   {"0.000125", 125},         {"12", 12'000'000},   {"-3.50", -3'500'000},
      {"0.1234560", 123'456}, {"1.0000000000", 1'000'000}, {"0", 0},          {"-0.000001", -1},
      {"9223372036854.775807", 9'223'372'036'854'775'807},
      // Finer than a millionth, or not fixed-point decimal text at all.
      {"0.0000001", std::nullopt}, {"+1.00", std::nullopt}, {" 1.00", std::nullopt}, {"1.00 ", std::nullopt},
      {"1e2", std::nullopt},       {"", std::nullopt},      {"-", std::nullopt},     {".5", std::nullopt},
      {"5.", std::nullopt},        {"1.2.3", std::nullopt}, {"0x10", std::nullopt}, {"--1", std::nullopt},
      {"9223372036854.775808", std::nullopt}, {"NaN", std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = parse_dollars(c.text);
    EXPECT_EQ(d ? std::optional(d->micros) : std::nullopt, c.micros) << c.text;
  }
}

TEST(FixedPoint, ContractCountsKeepTheirHundredths) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> hundredths;
  };
  const Case cases[] = {{"10.00", 1000}, {"0.01", 1}, {"-2.5", -250}, {"7", 700}, {"3.000", 300},
                        {"0.001", std::nullopt}, {"1,000.00", std::nullopt}, {"", std::nullopt}};
  for (const auto& c : cases) {
    auto n = parse_contracts(c.text);
    EXPECT_EQ(n ? std::optional(n->hundredths) : std::nullopt, c.hundredths) << c.text;
  }
}

TEST(FixedPoint, RequestsGetFourPriceDecimalsAndTwoCountDecimals) {
  EXPECT_EQ(format_price(Dollars{560'000}), "0.5600");
  EXPECT_EQ(format_price(Dollars{1'000'000}), "1.0000");
  EXPECT_EQ(format_price(Dollars{100}), "0.0001");
  // A price the request cannot carry is not rounded to one it can.
  EXPECT_EQ(format_price(Dollars{125}), std::nullopt);
  EXPECT_EQ(format_contracts(Contracts{1000}), "10.00");
  EXPECT_EQ(format_contracts(Contracts{-1}), "-0.01");
  EXPECT_EQ(format_dollars(Dollars{-3'500'000}), "-3.50");
  EXPECT_EQ(format_dollars(Dollars{125}), "0.000125");
  EXPECT_EQ(format_dollars(Dollars{std::numeric_limits<std::int64_t>::min()}), "-9223372036854.775808");
}

// Amounts read from the wire add up to the exact total, where doubles drift.
TEST(FixedPoint, SumsOfSixDecimalAmountsAreExact) {
  Dollars total;
  Contracts held;
  for (int i = 0; i < 1000; ++i) {
    total += *parse_dollars("0.100001");
    held += *parse_contracts("0.33");
  }
  EXPECT_EQ(total, *parse_dollars("100.001"));
  EXPECT_EQ(held, *parse_contracts("330"));
}

TEST(FixedPoint, CostOfFractionalCountsAtSixDecimalPrices) {
  struct Case {
    std::string_view count, price, cost;
  };
  const Case cases[] = {
      {"3", "0.123456", "0.370368"},
      {"2.50", "0.56", "1.4"},
      {"0.01", "0.999999", "0.009999"},  // 0.00999999: below a millionth rounds toward zero
      {"-4", "0.25", "-1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cost_of(*parse_contracts(c.count), *parse_dollars(c.price)), *parse_dollars(c.cost))
        << c.count << " x " << c.price;
  }
}

}  // namespace
}  // namespace moonwake
