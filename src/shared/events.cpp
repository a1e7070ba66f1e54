/*
 * Translates live events between variants and JSON text. One set of templates serves both
 * ServerEvent and ClientEvent: encoding finds the name by variant index, decoding turns the name
 * back into an index and picks the matching reader. The alternative's type decides the form of
 * "data": absent when empty, the inner record for Carrying types, its own fields otherwise.
 */
#include "shared/events.hpp"

#include <type_traits>
#include <utility>

namespace moonwake {

namespace {

// Matches on a member called record, so an event with an ordinary field of that name would be
// taken for a wrapper and lose its other fields.
template <class V>
concept Carries = requires(V v) { v.record; };

template <class V>
void write_data(json::Writer& w, const V& v) {
  if constexpr (std::is_empty_v<V>) {
    // No content: no "data" key.
  } else if constexpr (Carries<V>) {
    w.field("data", v.record);
  } else {
    w.field("data", v);
  }
}

template <class Variant, std::size_t N>
std::string encode_variant(const Variant& e, const std::array<std::string_view, N>& names) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.field("type", names[e.index()]);
  std::visit([&](const auto& v) { write_data(w, v); }, e);
  w.end_object();
  return out;
}

template <class V>
V read_data(const json::Value* data) {
  V v{};
  // An absent "data" and an explicit null are both accepted here; other content is an error.
  if constexpr (std::is_empty_v<V>) {
    if (data != nullptr && !data->is_null()) json::fail_type(*data, "data", "unit");
  } else {
    if (data == nullptr) json::fail("data", "missing field `data`");
    if constexpr (Carries<V>) {
      read_value(*data, "data", v.record);
    } else {
      read_value(*data, "data", v);
    }
  }
  return v;
}

// Turns a run-time index into a compile-time type through a table with one reader per alternative.
// The index is not checked, so it must be a position in the names list.
template <class Variant, std::size_t... I>
Variant read_alternative(std::size_t index, const json::Value* data, std::index_sequence<I...>) {
  using Reader = Variant (*)(const json::Value*);
  static constexpr Reader readers[] = {
      [](const json::Value* d) -> Variant { return read_data<std::variant_alternative_t<I, Variant>>(d); }...};
  return readers[index](data);
}

template <class Variant, std::size_t N>
Expected<Variant, std::string> decode_variant(std::string_view text, const std::array<std::string_view, N>& names) {
  auto doc = json::parse(text);
  if (!doc) return unexpected(std::move(doc.error()));
  try {
    const json::Value* type = nullptr;
    const json::Value* data = nullptr;
    if (doc->kind == json::Value::Kind::Array) {
      // ["PauseEngine"] is accepted and leaves data null; an empty array or three items fail.
      if (doc->items.empty() || doc->items.size() > 2) {
        json::fail(".", "invalid length " + std::to_string(doc->items.size()) + ", expected [type, data]");
      }
      type = &doc->items[0];
      if (doc->items.size() == 2) data = &doc->items[1];
    } else {
      json::Object o(*doc, ".", "an object with \"type\" and \"data\"");
      type = o.find("type");
      data = o.find("data");
      if (type == nullptr) json::fail("type", "missing field `type`");
    }
    std::size_t index = json::read_word(*type, "type", names);
    // The readers report misfits by throwing ReadFailure, caught below so callers get text
    // instead.
    return read_alternative<Variant>(index, data, std::make_index_sequence<N>{});
  } catch (json::ReadFailure& f) {
    return unexpected(f.error.text());
  }
}

}  // namespace

std::string encode(const ServerEvent& e) { return encode_variant(e, server_event_names); }
std::string encode(const ClientEvent& e) { return encode_variant(e, client_event_names); }

Expected<ServerEvent, std::string> decode_server_event(std::string_view text) {
  return decode_variant<ServerEvent>(text, server_event_names);
}

Expected<ClientEvent, std::string> decode_client_event(std::string_view text) {
  return decode_variant<ClientEvent>(text, client_event_names);
}

}  // namespace moonwake
