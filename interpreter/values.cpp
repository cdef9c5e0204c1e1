#include "values.h"

#include <cmath>
#include <cstdio>

int32_t float_to_int(float f) {
  // -2^31 is a float; 2^31 is the first float above the range.
  if (!(f >= -2147483648.0f && f < 2147483648.0f)) return INT32_MIN;
  return static_cast<int32_t>(f);
}

std::string_view format_float(float f, char (&buffer)[32]) {
  if (std::isnan(f)) return "nan";
  int n = std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(f));
  return {buffer, static_cast<size_t>(n)};
}
