// Money and contract counts as the exchange writes them: fixed-point decimal text, read into
// integers so that nothing on the way from the wire to a sum passes through binary floating point.
// The engine, the store and the paper exchange all count in these.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shared/json.hpp"

namespace moonwake {

// An amount of dollars, held exactly in millionths (the exchange writes up to six decimals).
struct Dollars {
  std::int64_t micros = 0;

  static constexpr std::int64_t per_dollar = 1'000'000;
  static constexpr std::int64_t per_cent = per_dollar / 100;
  static constexpr Dollars from_cents(std::int64_t cents) { return {cents * 10'000}; }
  // For the store and the screens, which keep dollars as doubles; never for arithmetic.
  double to_double() const { return static_cast<double>(micros) / per_dollar; }
  // A dollar amount the store kept as a double, back to the nearest millionth.
  static Dollars from_double(double dollars);
  // To the cent, halves away from zero: a result as the exchange pays it and the screens show it.
  Dollars to_cent() const;
  // Whole cents, rounded down (for a budget: never more than there is) or up (for a cost).
  Dollars floor_cent() const;
  Dollars ceil_cent() const;

  friend constexpr Dollars operator+(Dollars a, Dollars b) { return {a.micros + b.micros}; }
  friend constexpr Dollars operator-(Dollars a, Dollars b) { return {a.micros - b.micros}; }
  friend constexpr Dollars operator-(Dollars a) { return {-a.micros}; }
  constexpr Dollars& operator+=(Dollars b) { micros += b.micros; return *this; }
  constexpr Dollars& operator-=(Dollars b) { micros -= b.micros; return *this; }
  friend constexpr auto operator<=>(Dollars, Dollars) = default;
};

// What a winning contract pays.
inline constexpr Dollars one_dollar{Dollars::per_dollar};

// A number of contracts, held exactly in hundredths (the smallest count is 0.01).
struct Contracts {
  std::int64_t hundredths = 0;

  static constexpr std::int64_t per_contract = 100;
  static constexpr Contracts whole(std::int64_t n) { return {n * per_contract}; }
  double to_double() const { return static_cast<double>(hundredths) / per_contract; }

  friend constexpr Contracts operator+(Contracts a, Contracts b) { return {a.hundredths + b.hundredths}; }
  friend constexpr Contracts operator-(Contracts a, Contracts b) { return {a.hundredths - b.hundredths}; }
  friend constexpr Contracts operator-(Contracts a) { return {-a.hundredths}; }
  constexpr Contracts& operator+=(Contracts b) { hundredths += b.hundredths; return *this; }
  constexpr Contracts& operator-=(Contracts b) { hundredths -= b.hundredths; return *this; }
  friend constexpr auto operator<=>(Contracts, Contracts) = default;
};

// "0.5600", "-12.5", "3": an optional minus, digits, and at most six decimals (more than six are
// accepted only when the extra ones are zeros). Anything else — a plus, spaces, an exponent, an
// empty text, a value beyond the range — is nullopt.
std::optional<Dollars> parse_dollars(std::string_view text);
// The same rule with at most two decimals.
std::optional<Contracts> parse_contracts(std::string_view text);

// As a request wants them: dollars with exactly four decimals ("0.5600"), counts with two
// ("10.00"). A dollar amount finer than four decimals cannot be written this way: nullopt.
std::optional<std::string> format_price(Dollars d);
std::string format_contracts(Contracts c);
// Every significant decimal, at least two ("0.56", "0.000125"): for logs and messages.
std::string format_dollars(Dollars d);

// On the wire, fixed-point text: a JSON string, never a number. Dollars are written with four to
// six decimals, counts with two, as the exchange writes them.
void read_value(const json::Value& v, const std::string& path, Dollars& out);
void read_value(const json::Value& v, const std::string& path, Contracts& out);
void write_value(json::Writer& w, Dollars d);
void write_value(json::Writer& w, Contracts c);

// The cost of `count` contracts at `price` per contract, exact to the millionth of a dollar
// (hundredths of a contract times millionths of a dollar, divided back by a hundred); a cost
// that is not a whole number of millionths rounds toward zero.
Dollars cost_of(Contracts count, Dollars price);

}  // namespace moonwake
