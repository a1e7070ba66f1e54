// A value or an error: what crosses every module boundary instead of an exception.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace moonwake {

// Marks an error on its way into Expected, so `return unexpected(x)` picks the error side even
// where T and E are one type, such as a string result with a string error.
template <class E>
struct Unexpected {
  E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
  return {std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Expected {
 public:
  // Implicit, so a function can return a plain T. The variant side is named by index, which stays
  // unambiguous when T and E are the same type.
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class G>
  Expected(Unexpected<G> e) : v_(std::in_place_index<1>, std::move(e.error)) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { assert(has_value()); return std::get<0>(v_); }
  const T& value() const& { assert(has_value()); return std::get<0>(v_); }
  // Moves the value out of a temporary or moved Expected; std::get still throws
  // std::bad_variant_access on the wrong side when assertions are compiled out.
  T&& value() && { assert(has_value()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { assert(!has_value()); return std::get<1>(v_); }
  const E& error() const& { assert(!has_value()); return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

// For operations that yield nothing but may fail.
struct Done {};

}  // namespace moonwake
