#include "check/quantity_text.h"

#include <cmath>
#include <cstdio>
#include <iterator>

std::string Counted(uint64_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string SizeText(uint64_t bytes) {
  if (bytes < 1024) return Counted(bytes, "byte");
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = bytes / 1024.0;
  size_t unit = 0;
  // A figure that would round to 1024 is shown in the next unit.
  while (value >= 1023.5 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  const bool decimal = value < 99.95 && value != std::floor(value);
  char text[32];
  std::snprintf(text, sizeof text, decimal ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
  return text;
}
