// JSON as this system speaks it.
//
// Reading is strict: a document is parsed into a Value that keeps every key of an object in
// input order (duplicates included, so a record can refuse a key given twice), and typed
// readers turn it into records with errors that name the offending field's path.
// Writing is a streaming writer: keys in the order the code writes them, doubles in their
// shortest round-trip form with a fraction (1.0 stays "1.0"), non-finite doubles as null.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "shared/expected.hpp"

namespace moonwake::json {

class Value {
 public:
  enum class Kind { Null, Bool, Int, UInt, Float, String, Array, Object };
  using Member = std::pair<std::string, Value>;

  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t int_value = 0;     // Kind::Int: negative integers
  std::uint64_t uint_value = 0;   // Kind::UInt: non-negative integers
  double float_value = 0;         // Kind::Float
  std::string string;             // Kind::String
  std::vector<Value> items;       // Kind::Array
  std::vector<Member> members;    // Kind::Object, in input order, duplicates kept

  static Value null_value() { return {}; }
  static Value boolean_value(bool b);
  static Value integer(std::int64_t n);
  static Value number(double d);
  static Value text(std::string s);
  static Value optional_number(const std::optional<double>& d) { return d ? number(*d) : null_value(); }
  static Value optional_text(const std::optional<std::string>& s) { return s ? text(*s) : null_value(); }
  static Value array(std::vector<Value> items = {});
  static Value object();
  // Appends a member to an object; answers the object for chaining.
  Value& set(std::string key, Value v);

  bool is_null() const { return kind == Kind::Null; }
  bool is_object() const { return kind == Kind::Object; }
  bool is_number() const { return kind == Kind::Int || kind == Kind::UInt || kind == Kind::Float; }
  // The first member with this key, or nullptr.
  const Value* find(std::string_view key) const;
  // How the value reads in an error message: `integer `5``, `string "x"`, `null`, ...
  std::string describe() const;
};

// Documents nest at most this deep; deeper ones are refused rather than risk the stack.
inline constexpr std::size_t max_depth = 128;

// Parses one complete JSON document. The error is the parser's message, naming line and column.
Expected<Value, std::string> parse(std::string_view text);

// Why a value does not fit a record: the path of the offending field ("." for the whole
// document, "categories.weather_enabled", "items[2]") and the reason.
struct ReadError {
  std::string path;
  std::string message;
  std::string text() const;
};

// Thrown inside the typed readers only; read<T>() turns it into a ReadError.
struct ReadFailure {
  ReadError error;
};

[[noreturn]] void fail(std::string path, std::string message);
[[noreturn]] void fail_type(const Value& v, const std::string& path, std::string_view expected);
std::string join_path(const std::string& parent, std::string_view key);

// Typed readers for the plain types; records add their own read_value found by argument lookup.
void read_value(const Value& v, const std::string& path, bool& out);
void read_value(const Value& v, const std::string& path, std::int32_t& out);
void read_value(const Value& v, const std::string& path, std::int64_t& out);
void read_value(const Value& v, const std::string& path, std::uint64_t& out);
void read_value(const Value& v, const std::string& path, double& out);
void read_value(const Value& v, const std::string& path, std::string& out);

template <class T>
void read_value(const Value& v, const std::string& path, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return;
  }
  T inner{};
  read_value(v, path, inner);
  out = std::move(inner);
}

template <class T>
void read_value(const Value& v, const std::string& path, std::vector<T>& out) {
  if (v.kind != Value::Kind::Array) fail_type(v, path, "a sequence");
  out.clear();
  out.reserve(v.items.size());
  for (std::size_t i = 0; i < v.items.size(); ++i) {
    T item{};
    read_value(v.items[i], path + "[" + std::to_string(i) + "]", item);
    out.push_back(std::move(item));
  }
}

// Reads one word of an enumeration's table; returns its index. Refuses others with
// "unknown variant `x`, expected one of `a`, `b`".
std::size_t read_word(const Value& v, const std::string& path, std::span<const std::string_view> words);
std::string unknown_variant(std::string_view got, std::span<const std::string_view> words);

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

// The fields of one JSON object being read into a record. Unknown keys are ignored; a field
// the record reads that stands twice is refused; a missing field is refused unless optional.
class Object {
 public:
  Object(const Value& v, std::string path, std::string_view expected = "a map");

  // The field's value, nullptr when absent. Refuses a key given twice.
  const Value* find(std::string_view key) const;

  template <class T>
  void field(std::string_view key, T& out) const {
    const Value* v = find(key);
    if (v == nullptr) {
      if constexpr (is_optional<T>) {
        out.reset();
        return;
      } else {
        fail(join_path(path_, key), "missing field `" + std::string(key) + "`");
      }
    }
    read_value(*v, join_path(path_, key), out);
  }

  const std::string& path() const { return path_; }

 private:
  const Value& value_;
  std::string path_;
};

template <class T>
Expected<T, ReadError> read(const Value& v) {
  try {
    T out{};
    read_value(v, ".", out);
    return out;
  } catch (ReadFailure& f) {
    return unexpected(std::move(f.error));
  }
}

// Enumerations written as words: specialise Words<E> with `static constexpr std::array list`
// holding each value's word at the value's index.
template <class E>
struct Words;

template <class E>
concept WordEnum = std::is_enum_v<E> && requires { Words<E>::list; };

template <WordEnum E>
std::string_view word(E e) {
  return Words<E>::list[static_cast<std::size_t>(e)];
}

template <WordEnum E>
std::optional<E> from_word(std::string_view text) {
  for (std::size_t i = 0; i < Words<E>::list.size(); ++i) {
    if (Words<E>::list[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

template <WordEnum E>
void read_value(const Value& v, const std::string& path, E& out) {
  out = static_cast<E>(read_word(v, path, Words<E>::list));
}

// Records list their fields once, in wire order, as
//   template <class Self, class F> static void fields(Self& self, F&& f) { f("name", self.name); ... }
// and are read and written through that list.
struct FieldProbe {
  template <class T>
  void operator()(std::string_view, T&) const {}
};

template <class T>
concept Record = requires(T& t) { T::fields(t, FieldProbe{}); };

template <Record T>
void read_value(const Value& v, const std::string& path, T& out) {
  Object o(v, path);
  T::fields(out, [&](std::string_view key, auto& member) { o.field(key, member); });
}

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void null();
  void boolean(bool b);
  void integer(std::int64_t n);
  void unsigned_integer(std::uint64_t n);
  void number(double d);
  void string(std::string_view s);
  // An already encoded JSON value.
  void raw(std::string_view json);
  void key(std::string_view k);
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();

  // A member whose name is program text (plain ASCII without quotes or backslashes), so it is
  // written without escaping; names that come from data go through key().
  template <class T>
  void field(std::string_view name, const T& v) {
    separate();
    out_ += '"';
    out_ += name;
    out_ += "\":";
    need_comma_ = false;
    write_value(*this, v);
  }

 private:
  void separate();

  std::string& out_;
  bool need_comma_ = false;
};

// Whether s is well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view s);
// Appends s as a JSON string literal (quotes included); ill-formed UTF-8 becomes U+FFFD.
void append_string(std::string& out, std::string_view s);
// Appends d in its shortest round-trip form, always with a fraction or exponent; null if not finite.
void append_number(std::string& out, double d);

template <class T>
  requires std::is_arithmetic_v<T>
void write_value(Writer& w, T v) {
  if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.number(static_cast<double>(v));
  } else if constexpr (std::is_signed_v<T>) {
    w.integer(v);
  } else {
    w.unsigned_integer(v);
  }
}
inline void write_value(Writer& w, std::string_view s) { w.string(s); }
inline void write_value(Writer& w, const std::string& s) { w.string(s); }
inline void write_value(Writer& w, const char* s) { w.string(s); }
inline void write_value(Writer& w, std::nullopt_t) { w.null(); }
void write_value(Writer& w, std::nullptr_t) = delete;  // would otherwise convert to const char*

template <class T>
void write_value(Writer& w, const std::optional<T>& v) {
  if (v) {
    write_value(w, *v);
  } else {
    w.null();
  }
}

template <class T>
void write_value(Writer& w, const std::vector<T>& items) {
  w.begin_array();
  for (const auto& item : items) write_value(w, item);
  w.end_array();
}

template <WordEnum E>
void write_value(Writer& w, E e) {
  w.string(word(e));
}

// A record that declares `static constexpr bool omits_absent = true;` is written without its
// absent optional fields instead of with null for them, for outside services that read a null
// as a value given (the exchange's requests); this system's own records always write the null.
template <class T>
concept OmitsAbsent = Record<T> && requires {
  requires T::omits_absent;
};

template <Record T>
void write_value(Writer& w, const T& record) {
  w.begin_object();
  T::fields(record, [&](std::string_view key, const auto& member) {
    if constexpr (OmitsAbsent<T> && is_optional<std::remove_cvref_t<decltype(member)>>) {
      if (!member) return;
    }
    w.field(key, member);
  });
  w.end_object();
}

// A parsed document written anew: members in their order, numbers in this writer's forms.
void write_value(Writer& w, const Value& v);

// A value written with every object's keys in alphabetical order (a key given twice keeps its
// last value), as objects built on the fly and passed-through stored JSON are written.
struct Sorted {
  Value value;
};
void write_value(Writer& w, const Sorted& v);

template <class T>
std::string to_text(const T& v) {
  std::string out;
  out.reserve(1024);
  Writer w(out);
  write_value(w, v);
  return out;
}

}  // namespace moonwake::json
