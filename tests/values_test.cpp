/*
 * Pins the results of the value conversions, wrapping arithmetic and float formatting, above all
 * at inputs where the plain C++ operation is undefined, such as signed overflow or casting NaN to
 * an integer. The tests share no state, so their order is free. Those built on tables use
 * EXPECT_EQ, so a failing row does not stop the rows after it.
 */
#include "values.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>

namespace {

TEST(ValuesTest, LowByte) {
  // Only the low eight bits count, read as signed: 200 is 0xC8, so 200 - 256 = -56, and -129 ends
  // in 0x7F, so 127.
  const std::pair<int32_t, int> cases[] = {{200, -56}, {256, 0},    {-129, 127},    {-1, -1},       {65, 65},
                                           {127, 127}, {128, -128}, {INT32_MIN, 0}, {INT32_MAX, -1}};
  for (auto [v, want] : cases) EXPECT_EQ(low_byte(v), want) << v;
}

TEST(ValuesTest, FloatToInt) {
  // Fractions are cut toward zero. 2147483520 is the largest float below 2^31; anything outside
  // the int32_t range, and NaN, gives INT32_MIN.
  const std::pair<float, int32_t> cases[] = {{3.9f, 3},
                                             {-3.9f, -3},
                                             {0.5f, 0},
                                             {-0.0f, 0},
                                             {2147483520.0f, 2147483520},
                                             {-2147483648.0f, INT32_MIN},
                                             {2147483648.0f, INT32_MIN},
                                             {-2147483904.0f, INT32_MIN},
                                             {INFINITY, INT32_MIN},
                                             {-INFINITY, INT32_MIN},
                                             {NAN, INT32_MIN},
                                             {FLT_MAX, INT32_MIN}};
  for (auto [f, want] : cases) EXPECT_EQ(float_to_int(f), want) << f;
}

TEST(ValuesTest, FloatToChar) {
  // Equal to float_to_int followed by low_byte: 300.7 becomes 300, then 300 - 256 = 44; NaN
  // becomes INT32_MIN, whose low byte is 0.
  const std::pair<float, int> cases[] = {{300.7f, 44}, {255.9f, -1}, {-1.5f, -1}, {NAN, 0}, {65.2f, 65}};
  for (auto [f, want] : cases) EXPECT_EQ(float_to_char(f), want) << f;
}

TEST(ValuesTest, IntegerArithmeticWraps) {
  EXPECT_EQ(wrap_add(INT32_MAX, 1), INT32_MIN);
  EXPECT_EQ(wrap_sub(INT32_MIN, 1), INT32_MAX);
  // The product is 2^32, whose low 32 bits are all zero.
  EXPECT_EQ(wrap_mul(65536, 65536), 0);
  EXPECT_EQ(wrap_mul(-3, 7), -21);
  EXPECT_EQ(wrap_div(-7, 2), -3);
  // The true quotient, 2^31, does not fit and wraps back to INT32_MIN.
  EXPECT_EQ(wrap_div(INT32_MIN, -1), INT32_MIN);
  // Division truncates, so the remainder takes the dividend's sign: -7 = -3 * 2 - 1.
  EXPECT_EQ(wrap_mod(-7, 2), -1);
  EXPECT_EQ(wrap_mod(7, -2), 1);
  EXPECT_EQ(wrap_mod(INT32_MIN, -1), 0);
}

TEST(ValuesTest, FormatFloatLikePercentG) {
  // Six significant digits without trailing zeros; the exponent form starts below 1e-4 and at 1e6,
  // judged after rounding, so 999999.5 prints as 1e+06. NaN loses its sign, while zero and
  // infinity keep theirs.
  const std::pair<float, const char*> cases[] = {{0.0f, "0"},
                                                 {2.5f, "2.5"},
                                                 {100.0f, "100"},
                                                 {0.1f, "0.1"},
                                                 {1.0f / 3.0f, "0.333333"},
                                                 {0.0001f, "0.0001"},
                                                 {0.00001f, "1e-05"},
                                                 {1e6f, "1e+06"},
                                                 {1234567.0f, "1.23457e+06"},
                                                 {-2.5f, "-2.5"},
                                                 {-0.0f, "-0"},
                                                 {INFINITY, "inf"},
                                                 {-INFINITY, "-inf"},
                                                 {NAN, "nan"},
                                                 {-NAN, "nan"},
                                                 {std::nanf("1"), "nan"},
                                                 {FLT_MAX, "3.40282e+38"},
                                                 {1e-45f, "1.4013e-45"},
                                                 {123456.0f, "123456"},
                                                 {999999.5f, "1e+06"}};
  char buffer[32];
  for (auto [f, want] : cases) EXPECT_EQ(format_float(f, buffer), want);
}

}  // namespace
