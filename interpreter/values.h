// Values of the numeric banks: conversions between them, their arithmetic
// and how "put" prints a float. Integer and character arithmetic wraps in
// two's complement; float arithmetic is plain single precision.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

// The low 8 bits of an int, as a signed character: 200 gives -56.
inline signed char low_byte(int32_t v) {
  int byte = static_cast<int>(static_cast<uint32_t>(v) & 0xFFu);
  return static_cast<signed char>(byte >= 128 ? byte - 256 : byte);
}

// Truncation toward zero; a NaN, an infinity or a value whose truncation
// lies outside the int range gives -2147483648.
int32_t float_to_int(float f);

inline signed char float_to_char(float f) { return low_byte(float_to_int(f)); }

// A value as a cell of type To stores it: an int or a character as
// "set" and "convert" store them, a float truncated toward zero.
template <typename To>
To converted(int32_t v) {
  if constexpr (std::is_same_v<To, signed char>)
    return low_byte(v);
  else
    return static_cast<To>(v);
}
template <typename To>
To converted(signed char c) {
  return converted<To>(int32_t{c});
}
template <typename To>
To converted(float f) {
  if constexpr (std::is_same_v<To, int32_t>)
    return float_to_int(f);
  else if constexpr (std::is_same_v<To, signed char>)
    return float_to_char(f);
  else
    return f;
}

inline int32_t wrap_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrap_sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wrap_mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
// Truncating division and its remainder for a divisor that is not zero;
// -2147483648 by -1 gives -2147483648 and remainder 0.
inline int32_t wrap_div(int32_t a, int32_t b) { return b == -1 ? wrap_sub(0, a) : a / b; }
inline int32_t wrap_mod(int32_t a, int32_t b) { return b == -1 ? 0 : a % b; }

// A float as "put" prints it: like %g (precision 6), every NaN as "nan".
// The text lives in `buffer`.
std::string_view format_float(float f, char (&buffer)[32]);
