// The whole-number rule of the configuration switch on arbitrary text, with
// properties that tie accepted text to its value.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/text_rules.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Two defaults that differ tell a read value from the default.
bool Accepts(std::string_view text, int32_t* value) {
  *value = ParseWholeNumber(text, 0);
  return *value == ParseWholeNumber(text, 1);
}

std::string Printed(const char* format, uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Every value has its decimal and both hexadecimal forms, with or without
// leading blanks.
void CheckForms(int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  for (const std::string& form : {std::to_string(value), Printed("0x%x", bits),
                                  Printed("0X%08X", bits), Printed("$%X", bits)}) {
    int32_t read = 0;
    Check(Accepts(form, &read) && read == value);
    Check(Accepts(" \t" + form, &read) && read == value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  int32_t value = 0;
  if (size >= sizeof value) {
    std::memcpy(&value, data, sizeof value);
    CheckForms(value);
  }
  if (!Accepts(text, &value)) return 0;
  // Accepted text stands for a value whose printed form reads back the same.
  int32_t again = 0;
  Check(Accepts(std::to_string(value), &again) && again == value);
  // Trailing characters are never accepted: 'g' is no digit of any base.
  Check(!Accepts(std::string(text) + "g", &again));
  return 0;
}
