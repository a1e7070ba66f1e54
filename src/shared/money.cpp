/*
 * Converts between fixed-point decimal text and integer amounts, and holds the rounding rules for
 * cents and costs. Parsing goes through parse_fixed and printing through format_fixed; the scale
 * passed in, such as 6 for Dollars and 2 for Contracts, tells them where the point belongs. The
 * JSON readers assign their result only after a successful parse and rely on json::fail not
 * returning.
 */
#include "shared/money.hpp"

#include <cmath>

#include <algorithm>

#include <limits>

namespace moonwake {

namespace {

// Reads "[-]digits[.digits]" into units of 10^-scale; nullopt on any other text or on overflow.
std::optional<std::int64_t> parse_fixed(std::string_view text, int scale) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  auto point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  // The empty text and a lone "-" end here.
  if (whole.empty() && fraction.empty()) return std::nullopt;
  if (point != std::string_view::npos && fraction.empty()) return std::nullopt;  // "5."
  if (whole.empty()) return std::nullopt;                                        // ".5"
  // The magnitude is built as a positive number and negated last, so this limit holds for both
  // signs and the most negative 64-bit value is refused.
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  auto push = [&](char c) {
    if (c < '0' || c > '9') return false;
    // Tested before multiplying, because signed overflow is undefined. At 922337203685477580 a
    // further 7 still fits and an 8 does not.
    if (value > (max - (c - '0')) / 10) return false;
    value = value * 10 + (c - '0');
    return true;
  };
  for (char c : whole) {
    if (!push(c)) return std::nullopt;
  }
  // Takes exactly scale decimals, with zeros for the absent ones: "0.56" at scale 6 becomes
  // 560000.
  for (int i = 0; i < scale; ++i) {
    if (!push(i < static_cast<int>(fraction.size()) ? fraction[i] : '0')) return std::nullopt;
  }
  // Decimals beyond the scale must be zeros, so no value is silently rounded: "0.5600000" passes,
  // "0.0000001" does not.
  for (std::size_t i = static_cast<std::size_t>(scale); i < fraction.size(); ++i) {
    if (fraction[i] != '0') return std::nullopt;
  }
  return negative ? -value : value;
}

// Writes units of 10^-scale with `min_decimals` to `scale` decimals, dropping trailing zeros
// beyond the minimum.
std::string format_fixed(std::int64_t units, int scale, int min_decimals) {
  std::string out;
  // The magnitude as unsigned, so that the most negative value is written too.
  std::uint64_t magnitude = units < 0 ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
  if (units < 0) out += '-';
  std::uint64_t unit = 1;
  for (int i = 0; i < scale; ++i) unit *= 10;
  out += std::to_string(magnitude / unit);
  std::string decimals = std::to_string(magnitude % unit);
  // Restores the leading zeros that to_string drops: 125 at scale 6 becomes "000125". The
  // remainder has at most scale digits, so the subtraction cannot wrap as long as scale is at
  // least 1.
  decimals.insert(0, static_cast<std::size_t>(scale) - decimals.size(), '0');
  while (static_cast<int>(decimals.size()) > min_decimals && decimals.back() == '0') decimals.pop_back();
  if (!decimals.empty()) out += '.' + decimals;
  return out;
}

}  // namespace

std::optional<Dollars> parse_dollars(std::string_view text) {
  auto units = parse_fixed(text, 6);
  if (!units) return std::nullopt;
  return Dollars{*units};
}

std::optional<Contracts> parse_contracts(std::string_view text) {
  auto units = parse_fixed(text, 2);
  if (!units) return std::nullopt;
  return Contracts{*units};
}

std::optional<std::string> format_price(Dollars d) {
  // 560000 becomes 5600 and prints as "0.5600"; 125 has digits below the fourth decimal and is
  // refused.
  if (d.micros % 100 != 0) return std::nullopt;
  return format_fixed(d.micros / 100, 4, 4);
}

std::string format_contracts(Contracts c) { return format_fixed(c.hundredths, 2, 2); }

std::string format_dollars(Dollars d) { return format_fixed(d.micros, 6, 2); }

// 1.50 contracts at $0.56 give 150 * 560000 / 100 = 840000, or $0.84. The product is formed before
// the division, so it must itself fit in 64 bits.
Dollars cost_of(Contracts count, Dollars price) { return {count.hundredths * price.micros / Contracts::per_contract}; }

namespace {

// The reference points into v and lives only as long as v does.
const std::string& text_of(const json::Value& v, const std::string& path) {
  if (v.kind != json::Value::Kind::String) json::fail_type(v, path, "fixed-point text");
  return v.string;
}

}  // namespace

void read_value(const json::Value& v, const std::string& path, Dollars& out) {
  auto d = parse_dollars(text_of(v, path));
  if (!d) json::fail(path, "not a dollar amount: `" + v.string + "`");
  out = *d;
}

void read_value(const json::Value& v, const std::string& path, Contracts& out) {
  auto c = parse_contracts(text_of(v, path));
  if (!c) json::fail(path, "not a contract count: `" + v.string + "`");
  out = *c;
}

void write_value(json::Writer& w, Dollars d) {
  // Four decimals as the exchange writes most prices, more only where the amount needs them.
  std::string text = format_dollars(d);
  auto point = text.find('.');
  // "0.56" has two decimals and gets two zeros, while "0.000125" gets none. The min keeps the
  // unsigned subtraction from wrapping, and format_dollars always writes a point for find to
  // locate.
  text.append(4 - std::min<std::size_t>(4, text.size() - point - 1), '0');
  w.string(text);
}

void write_value(json::Writer& w, Contracts c) { w.string(format_contracts(c)); }

Dollars Dollars::from_double(double dollars) { return {std::llround(dollars * per_dollar)}; }

Dollars Dollars::to_cent() const {
  // Division truncates toward zero, so half a cent is first added away from zero: 565000 becomes
  // 570000, and -565000 becomes -570000.
  return {(micros >= 0 ? micros + per_cent / 2 : micros - per_cent / 2) / per_cent * per_cent};
}

Dollars Dollars::floor_cent() const {
  std::int64_t c = micros / per_cent;
  // Truncation already rounds a negative amount up, so a negative remainder needs one cent less:
  // -15000 gives -1, then -2, that is -20000.
  if (micros % per_cent < 0) --c;
  return {c * per_cent};
}

Dollars Dollars::ceil_cent() const {
  std::int64_t c = micros / per_cent;
  // Only a positive remainder needs the step: 15000 becomes 20000, while -15000 is already rounded
  // up to -10000.
  if (micros % per_cent > 0) ++c;
  return {c * per_cent};
}

}  // namespace moonwake
