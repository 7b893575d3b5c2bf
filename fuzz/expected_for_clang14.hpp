/*
 * Provides, when the library does not define __cpp_lib_expected, an unexpected<E> that carries an
 * error and an expected<T, E> that holds either a value or an error in one variant. A void
 * specialisation instead keeps the error beside a flag. Both are built either from a value (or by
 * default) or by converting an unexpected<G>, whose error is copied or moved into the error side.
 * Callers test has_value or operator bool before reading, since the accessors do no check of their
 * own beyond std::get.
 */
#pragma once
// std::expected for the fuzzing build only. clang 14 cannot compile the
// <expected> of libstdc++ 12 (it needs conditionally trivial destructors),
// so that header comes out empty there; this minimal stand-in provides the
// part of the interface the fuzzed code uses. The product builds with g++
// and the real header.
#include <expected>  // empty under clang 14; included first so it stays so

#if !defined(__cpp_lib_expected)

#include <type_traits>
#include <utility>
#include <variant>

namespace std {

template <class E>
class unexpected {
 public:
  // The constraint keeps an unexpected argument out of this constructor, so copying or moving an
  // unexpected uses the implicit copy or move constructor instead of wrapping it again.
  template <class Err = E>
    requires(!is_same_v<remove_cvref_t<Err>, unexpected>)
  constexpr explicit unexpected(Err&& e) : error_(std::forward<Err>(e)) {}
  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr E&& error() && noexcept { return std::move(error_); }

 private:
  E error_;
};
// Deduces E from the argument by value, so unexpected("x") gives unexpected<const char*> and
// unexpected(std::string{}) gives unexpected<std::string>.
template <class E>
unexpected(E) -> unexpected<E>;

template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;

  constexpr expected() requires is_default_constructible_v<T> : data_(std::in_place_index<0>) {}
  // Excluding expected and unexpected<E> here lets copies and error conversions reach their own
  // constructors instead of being read as a value.
  template <class U = T>
    requires(!is_same_v<remove_cvref_t<U>, expected> && !is_same_v<remove_cvref_t<U>, unexpected<E>> &&
             is_constructible_v<T, U>)
  constexpr expected(U&& v) : data_(std::in_place_index<0>, std::forward<U>(v)) {}
  template <class G>
  constexpr expected(const unexpected<G>& u) : data_(std::in_place_index<1>, u.error()) {}
  template <class G>
  constexpr expected(unexpected<G>&& u) : data_(std::in_place_index<1>, std::move(u).error()) {}

  constexpr bool has_value() const noexcept { return data_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr T& operator*() & { return std::get<0>(data_); }
  constexpr const T& operator*() const& { return std::get<0>(data_); }
  constexpr T&& operator*() && { return std::get<0>(std::move(data_)); }
  constexpr T* operator->() { return &std::get<0>(data_); }
  constexpr const T* operator->() const { return &std::get<0>(data_); }
  constexpr T& value() & { return std::get<0>(data_); }
  constexpr const T& value() const& { return std::get<0>(data_); }
  constexpr E& error() & { return std::get<1>(data_); }
  constexpr const E& error() const& { return std::get<1>(data_); }
  constexpr E&& error() && { return std::get<1>(std::move(data_)); }

  // Results on different sides are never equal; on the same side the values, or else the errors,
  // decide.
  template <class T2, class E2>
  friend constexpr bool operator==(const expected& a, const expected<T2, E2>& b) {
    if (a.has_value() != b.has_value()) return false;
    return a.has_value() ? *a == *b : a.error() == b.error();
  }

 private:
  // Index 0 is the value and index 1 the error, chosen by in_place_index so this still works when
  // T and E are the same type.
  variant<T, E> data_;
};

template <class E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  // A default expected<void, E> holds a value, with error_ value-initialised.
  constexpr expected() noexcept = default;
  template <class G>
  constexpr expected(const unexpected<G>& u) : error_(u.error()), has_error_(true) {}
  template <class G>
  constexpr expected(unexpected<G>&& u) : error_(std::move(u).error()), has_error_(true) {}

  constexpr bool has_value() const noexcept { return !has_error_; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr E& error() & { return error_; }
  constexpr const E& error() const& { return error_; }
  constexpr E&& error() && { return std::move(error_); }

 private:
  // The error slot always exists here, so E must be default-constructible.
  E error_{};
  bool has_error_ = false;
};

}  // namespace std

#endif
