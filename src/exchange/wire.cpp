#include "exchange/wire.hpp"

namespace moonwake::exchange {

namespace {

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
  text.append(4 - std::min<std::size_t>(4, text.size() - point - 1), '0');
  w.string(text);
}

void write_value(json::Writer& w, Contracts c) { w.string(format_contracts(c)); }

void read_value(const json::Value& v, const std::string& path, PriceLevel& out) {
  if (v.kind != json::Value::Kind::Array || v.items.size() != 2) json::fail_type(v, path, "a [price, count] pair");
  read_value(v.items[0], path + "[0]", out.price);
  read_value(v.items[1], path + "[1]", out.count);
}

void write_value(json::Writer& w, const PriceLevel& level) {
  w.begin_array();
  write_value(w, level.price);
  write_value(w, level.count);
  w.end_array();
}

}  // namespace moonwake::exchange
