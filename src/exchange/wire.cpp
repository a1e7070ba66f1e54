/*
 * Gives a book level its own JSON form, a two-element array, where position rather than a key
 * tells price from count.
 */
#include "exchange/wire.hpp"

namespace moonwake::exchange {

void read_value(const json::Value& v, const std::string& path, PriceLevel& out) {
  if (v.kind != json::Value::Kind::Array || v.items.size() != 2) json::fail_type(v, path, "a [price, count] pair");
  read_value(v.items[0], path + "[0]", out.price);
  read_value(v.items[1], path + "[1]", out.count);
}

// Price goes first, matching the order read_value expects.
void write_value(json::Writer& w, const PriceLevel& level) {
  w.begin_array();
  write_value(w, level.price);
  write_value(w, level.count);
  w.end_array();
}

}  // namespace moonwake::exchange
