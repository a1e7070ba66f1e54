/*
 * Turns JSON text into a Value tree, takes typed values out of such a tree, and writes values back
 * as text. parse() feeds the library's events to TreeBuilder, which fills the tree through a stack
 * of open containers and hands back a returned error. The typed readers and Object report a misfit
 * by throwing through fail() instead. Writer appends to its caller's string and carries one comma
 * flag from call to call, so its calls must come in document order, with a key before each
 * member's value.
 */
#include "shared/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "shared/text.hpp"

namespace moonwake::json {

// Takes the first of several equal keys, while Object::find refuses them and write_sorted keeps
// the last. The pointer leads into members, so appending with set() can invalidate it.
const Value* Value::find(std::string_view key) const {
  for (const auto& [k, v] : members) {
    if (k == key) return &v;
  }
  return nullptr;
}

Value Value::boolean_value(bool b) {
  Value v;
  v.kind = Kind::Bool;
  v.boolean = b;
  return v;
}

// The sign picks the kind: -5 becomes Int, 0 and 5 become UInt. read_integer depends on this
// split, since it refuses an Int for an unsigned target without looking at the number.
Value Value::integer(std::int64_t n) {
  Value v;
  if (n < 0) {
    v.kind = Kind::Int;
    v.int_value = n;
  } else {
    v.kind = Kind::UInt;
    v.uint_value = static_cast<std::uint64_t>(n);
  }
  return v;
}

Value Value::number(double d) {
  Value v;
  v.kind = Kind::Float;
  v.float_value = d;
  return v;
}

Value Value::text(std::string s) {
  Value v;
  v.kind = Kind::String;
  v.string = std::move(s);
  return v;
}

Value Value::array(std::vector<Value> items) {
  Value v;
  v.kind = Kind::Array;
  v.items = std::move(items);
  return v;
}

Value Value::object() {
  Value v;
  v.kind = Kind::Object;
  return v;
}

// Checks neither the kind nor the keys already present: setting "a" twice leaves two members, and
// on a value that did not start as object() the members are stored but not written.
Value& Value::set(std::string key, Value v) {
  members.emplace_back(std::move(key), std::move(v));
  return *this;
}

std::string Value::describe() const {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Int: return "integer `" + std::to_string(int_value) + "`";
    case Kind::UInt: return "integer `" + std::to_string(uint_value) + "`";
    // Goes through append_number so that a whole double shows its fraction: 5.0 reads "floating
    // point `5.0`" and cannot be mistaken for the integer 5.
    case Kind::Float: {
      std::string n;
      append_number(n, float_value);
      return "floating point `" + n + "`";
    }
    case Kind::String: {
      std::string s = "string ";
      append_string(s, string);
      return s;
    }
    case Kind::Array: return "a sequence";
    case Kind::Object: return "a map";
  }
  return "a value";
}

namespace {

// Builds a Value from the parser's events without recursion and keeps duplicate keys.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Holds the whole document only once sax_parse has answered true; after a failure it may be
  // partly filled.
  Value root;
  std::string error;

  bool null() override { return put(Value{}); }
  bool boolean(bool b) override {
    Value v;
    v.kind = Value::Kind::Bool;
    v.boolean = b;
    return put(std::move(v));
  }
  bool number_integer(number_integer_t n) override {
    Value v;
    v.kind = Value::Kind::Int;
    v.int_value = n;
    return put(std::move(v));
  }
  // The library sends integer literals without a minus sign here and those with one to
  // number_integer. A literal too large for 64 bits arrives at number_float instead, and so
  // becomes a Float.
  bool number_unsigned(number_unsigned_t n) override {
    Value v;
    v.kind = Value::Kind::UInt;
    v.uint_value = n;
    return put(std::move(v));
  }
  bool number_float(number_float_t d, const string_t&) override {
    Value v;
    v.kind = Value::Kind::Float;
    v.float_value = d;
    return put(std::move(v));
  }
  bool string(string_t& s) override {
    Value v;
    v.kind = Value::Kind::String;
    v.string = std::move(s);
    return put(std::move(v));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Value::Kind::Object); }
  bool key(string_t& k) override {
    // Stores the key with a null placeholder, which slot() hands out for the value that follows.
    // For {"a":1} this adds ("a", null), then the number event overwrites the null with 1.
    stack_.back()->members.emplace_back(std::move(k), Value{});
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value::Kind::Array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string_view what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag; keep its sentence.
    if (auto pos = what.find("] "); !what.empty() && what.front() == '[' && pos != std::string_view::npos) {
      what.remove_prefix(pos + 2);
    }
    // The earliest message is kept; answering false then stops the parser.
    if (error.empty()) error = what;
    return false;
  }

 private:
  // Where the next value goes: the root, the end of an array, or the last key of an object.
  Value* slot() {
    if (stack_.empty()) return &root;
    Value* top = stack_.back();
    // Appends a new element on each call, so slot() must be called exactly once per value.
    if (top->kind == Value::Kind::Array) return &top->items.emplace_back();
    return &top->members.back().second;
  }
  bool put(Value v) {
    *slot() = std::move(v);
    return true;
  }
  bool open(Value::Kind kind) {
    // Checked before slot() adds anything: with 128 containers open, the 129th is refused. The
    // limit also bounds write_value and write_sorted, which recurse one call deeper per level.
    if (stack_.size() >= max_depth) {
      error = "nesting deeper than " + std::to_string(max_depth) + " levels";
      return false;
    }
    Value* v = slot();
    v->kind = kind;
    stack_.push_back(v);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  // Pointers stay valid: a container is only appended to while it is the innermost open one.
  std::vector<Value*> stack_;
};

}  // namespace

Expected<Value, std::string> parse(std::string_view text) {
  // The parser takes a NUL byte for the end of the input and skips a byte-order mark: a document
  // with either would be read as something other than what was sent.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return unexpected(std::string("parse error at line 1, column 1: a byte-order mark (U+FEFF) is not allowed"));
  }
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    std::string_view before = text.substr(0, nul);
    std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    std::size_t line_start = before.rfind('\n');
    std::size_t column = nul - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
    return unexpected("parse error at line " + std::to_string(line) + ", column " + std::to_string(column) +
                      ": invalid character U+0000 (NUL)");
  }
  TreeBuilder builder;
  // The last two arguments make text after the first complete value an error, so `1 2` fails, and
  // keep comments from being skipped.
  bool ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true, false);
  if (!ok) {
    // An event handler can stop the parse without leaving a message, as binary() does, so the
    // caller still gets a reason.
    if (builder.error.empty()) builder.error = "invalid JSON";
    return unexpected(std::move(builder.error));
  }
  // The move is spelled out because root is a member of a local, which a return statement would
  // otherwise copy.
  return std::move(builder.root);
}

std::string ReadError::text() const { return path + ": " + message; }

void fail(std::string path, std::string message) { throw ReadFailure{{std::move(path), std::move(message)}}; }

// For the integer 5 where text was wanted, the message is "invalid type: integer `5`, expected a
// string".
void fail_type(const Value& v, const std::string& path, std::string_view expected) {
  fail(path, "invalid type: " + v.describe() + ", expected " + std::string(expected));
}

// The document's own path "." is dropped once a key follows: "." and "a" give "a", then "a" and
// "b" give "a.b".
std::string join_path(const std::string& parent, std::string_view key) {
  if (parent.empty() || parent == ".") return std::string(key);
  return parent + "." + std::string(key);
}

void read_value(const Value& v, const std::string& path, bool& out) {
  if (v.kind != Value::Kind::Bool) fail_type(v, path, "a boolean");
  out = v.boolean;
}

namespace {

// Two kinds of refusal: a value that is not an integer is an "invalid type", even the float 5.0,
// while an integer that does not fit falls through to "invalid value". For i32, 3000000000 arrives
// as UInt above 2147483647 and takes the second path.
template <class Int>
void read_integer(const Value& v, const std::string& path, Int& out, std::string_view name) {
  using Limits = std::numeric_limits<Int>;
  if (v.kind == Value::Kind::UInt) {
    // Compared as unsigned 64-bit before narrowing, so the cast below cannot change the number.
    if (v.uint_value <= static_cast<std::uint64_t>(Limits::max())) {
      out = static_cast<Int>(v.uint_value);
      return;
    }
  } else if (v.kind == Value::Kind::Int) {
    // Left out for unsigned targets, where an Int therefore ends at "invalid value".
    if constexpr (Limits::is_signed) {
      if (v.int_value >= static_cast<std::int64_t>(Limits::min())) {
        out = static_cast<Int>(v.int_value);
        return;
      }
    }
  } else {
    fail_type(v, path, name);
  }
  fail(path, "invalid value: " + v.describe() + ", expected " + std::string(name));
}

}  // namespace

void read_value(const Value& v, const std::string& path, std::int32_t& out) { read_integer(v, path, out, "i32"); }
void read_value(const Value& v, const std::string& path, std::int64_t& out) { read_integer(v, path, out, "i64"); }
void read_value(const Value& v, const std::string& path, std::uint64_t& out) { read_integer(v, path, out, "u64"); }

// Accepts integers too, so a field may be sent as 5 or 5.0. Beyond 2^53 the conversion rounds:
// 9007199254740993 is read as 9007199254740992.
void read_value(const Value& v, const std::string& path, double& out) {
  switch (v.kind) {
    case Value::Kind::Float: out = v.float_value; return;
    case Value::Kind::Int: out = static_cast<double>(v.int_value); return;
    case Value::Kind::UInt: out = static_cast<double>(v.uint_value); return;
    default: fail_type(v, path, "f64");
  }
}

void read_value(const Value& v, const std::string& path, std::string& out) {
  if (v.kind != Value::Kind::String) fail_type(v, path, "a string");
  out = v.string;
}

std::string unknown_variant(std::string_view got, std::span<const std::string_view> words) {
  std::string msg = "unknown variant `" + std::string(got) + "`, expected one of ";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) msg += ", ";
    msg += "`";
    msg += words[i];
    msg += "`";
  }
  return msg;
}

// Matches exactly, letter case included. The index becomes the enum's value in the WordEnum
// reader, so the order of the table matters.
std::size_t read_word(const Value& v, const std::string& path, std::span<const std::string_view> words) {
  if (v.kind != Value::Kind::String) fail_type(v, path, "a string");
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == v.string) return i;
  }
  fail(path, unknown_variant(v.string, words));
}

// Keeps a reference to v, which must outlive this Object. The body uses path_ because path has
// already been moved from.
Object::Object(const Value& v, std::string path, std::string_view expected) : value_(v), path_(std::move(path)) {
  if (!v.is_object()) fail_type(v, path_, expected);
}

const Value* Object::find(std::string_view key) const {
  const Value* found = nullptr;
  for (const auto& [k, v] : value_.members) {
    if (k != key) continue;
    // The scan goes on after the first match to notice a second one. Only the key asked for is
    // checked, so a repeated key that no one reads passes.
    if (found != nullptr) fail(join_path(path_, key), "duplicate field `" + std::string(key) + "`");
    found = &v;
  }
  return found;
}

// Writer

void Writer::separate() {
  // The flag is true after a complete value and false after an opening bracket or a key. In
  // {"a":1,"b":2} only the key "b" finds it true and gets a comma.
  if (need_comma_) out_ += ',';
  need_comma_ = true;
}

void Writer::null() {
  separate();
  out_ += "null";
}

void Writer::boolean(bool b) {
  separate();
  out_ += b ? "true" : "false";
}

void Writer::integer(std::int64_t n) {
  separate();
  // The longest 64-bit integers, signed or unsigned, take 20 characters, so to_chars cannot run
  // out of room and its error code is not consulted.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
}

void Writer::unsigned_integer(std::uint64_t n) {
  separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
}

void Writer::number(double d) {
  separate();
  append_number(out_, d);
}

void Writer::string(std::string_view s) {
  separate();
  append_string(out_, s);
}

// The text goes out unchecked, so it must be exactly one complete JSON value; only the comma
// before it is handled here.
void Writer::raw(std::string_view json) {
  separate();
  out_ += json;
}

void Writer::key(std::string_view k) {
  separate();
  append_string(out_, k);
  out_ += ':';
  // Keeps a comma from landing between the colon and the value; writing the value sets the flag
  // again.
  need_comma_ = false;
}

void Writer::begin_object() {
  separate();
  out_ += '{';
  need_comma_ = false;
}

void Writer::end_object() {
  out_ += '}';
  // One flag serves all nesting levels, because a closed container counts as a finished value of
  // its parent, even when it was empty.
  need_comma_ = true;
}

void Writer::begin_array() {
  separate();
  out_ += '[';
  need_comma_ = false;
}

void Writer::end_array() {
  out_ += ']';
  need_comma_ = true;
}

void write_value(Writer& w, const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null: w.null(); break;
    case Value::Kind::Bool: w.boolean(v.boolean); break;
    case Value::Kind::Int: w.integer(v.int_value); break;
    case Value::Kind::UInt: w.unsigned_integer(v.uint_value); break;
    case Value::Kind::Float: w.number(v.float_value); break;
    case Value::Kind::String: w.string(v.string); break;
    case Value::Kind::Array:
      w.begin_array();
      for (const auto& item : v.items) write_value(w, item);
      w.end_array();
      break;
    case Value::Kind::Object:
      w.begin_object();
      for (const auto& [key, member] : v.members) {
        w.key(key);
        write_value(w, member);
      }
      w.end_object();
      break;
  }
}

namespace {
// Recurses through arrays as well, whose items keep their order while objects inside them are
// sorted. Scalars go to write_value.
void write_sorted(Writer& w, const Value& v) {
  if (v.kind == Value::Kind::Array) {
    w.begin_array();
    for (const auto& item : v.items) write_sorted(w, item);
    w.end_array();
    return;
  }
  if (v.kind != Value::Kind::Object) {
    write_value(w, v);
    return;
  }
  std::vector<const Value::Member*> order;
  for (const auto& m : v.members) order.push_back(&m);
  // Stable, so equal keys stay in input order and the last of a run is the latest given. Keys
  // compare by bytes, which puts "B" before "a".
  std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->first < b->first; });
  w.begin_object();
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Of equal neighbours only the last is written: b:1, a:2, b:3 sorts to a:2, b:1, b:3 and comes
    // out as {"a":2,"b":3}.
    if (i + 1 < order.size() && order[i + 1]->first == order[i]->first) continue;  // the last one counts
    w.key(order[i]->first);
    write_sorted(w, order[i]->second);
  }
  w.end_object();
}
}  // namespace

void write_value(Writer& w, const Sorted& v) { write_sorted(w, v.value); }

void append_number(std::string& out, double d) {
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  out += s;
  // to_chars writes 1.0 as "1", which would be parsed back as an integer, so ".0" is added;
  // "1e+30" already has an exponent and stays.
  if (s.find_first_of(".e") == std::string_view::npos) out += ".0";
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = utf8_sequence(s, i);
    // Zero means no well-formed sequence starts here; adding it to i would also loop forever.
    if (n == 0) return false;
    i += n;
  }
  return true;
}

namespace {

// Per byte: 0 copies as it is, 1 needs an escape, 2 starts a multi-byte sequence to check.
constexpr std::array<std::uint8_t, 256> byte_classes = [] {
  // The zero fill leaves printable ASCII and DEL in class 0, as JSON requires no escape for them.
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}();

}  // namespace

void append_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  // Enough for the quotes and unescaped text; escapes may still make the string grow.
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  // Characters that need nothing are copied in runs; only escapes and repairs are written apart.
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    std::uint8_t kind = byte_classes[static_cast<unsigned char>(s[i])];
    if (kind == 0) {
      ++i;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (kind == 2) {
      // A well-formed sequence simply joins the current run; an ill-formed one falls through to
      // the replacement below.
      if (std::size_t n = utf8_sequence(s, i)) {
        i += n;
        continue;
      }
    }
    // Flushes the pending run before the escape. For `a"b` this appends a, then the escaped quote,
    // sets run to 2, and the append after the loop adds b.
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += "\xEF\xBF\xBD";  // ill-formed UTF-8 becomes U+FFFD
        }
    }
    // Moves on by a single byte even after ill-formed UTF-8, so scanning resumes at the very next
    // byte and valid text there is kept.
    ++i;
    run = i;
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

}  // namespace moonwake::json
