#include "updater/version_string.h"

#include <algorithm>

#include "os/file_system.h"

std::string GetFileVersionString(FileSystem& os, const std::string& path) {
  try {
    uint32_t ms = 0;
    uint32_t ls = 0;
    if (!os.ReadFixedFileVersion(path, &ms, &ls)) return "";
    return VersionText(uint64_t{ms} << 32 | ls);
  } catch (...) {
    // A resource too big to hold, say. Unreadable and unknown compare
    // alike: the file gets copied.
    return "";
  }
}

std::string VersionText(uint64_t packed) {
  std::string text;
  for (int shift = 48; shift >= 0; shift -= 16) {
    if (shift != 48) text += '.';
    text += std::to_string(packed >> shift & 0xFFFF);
  }
  return text;
}

std::optional<uint64_t> PackedVersion(const std::string_view written) {
  std::string_view text = written;
  uint64_t packed = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (!text.starts_with('.')) return std::nullopt;
      text.remove_prefix(1);
    }
    const size_t digits = std::min(text.find_first_not_of("0123456789"), text.size());
    if (digits == 0 || digits > 5) return std::nullopt;
    const unsigned long number = std::stoul(std::string(text.substr(0, digits)));
    if (number > 0xFFFF) return std::nullopt;
    packed = packed << 16 | number;
    text.remove_prefix(digits);
  }
  // Only the text VersionText writes: "01.2.3.4" is another text.
  if (!text.empty() || VersionText(packed) != written) return std::nullopt;
  return packed;
}
