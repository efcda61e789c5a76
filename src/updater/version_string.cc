#include "updater/version_string.h"

#include "os/os.h"

std::string GetFileVersionString(OsInterface& os, const std::string& path) {
  try {
    uint32_t ms = 0;
    uint32_t ls = 0;
    if (!os.ReadFixedFileVersion(path, &ms, &ls)) return "";
    return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." +
           std::to_string(ls >> 16) + "." + std::to_string(ls & 0xFFFF);
  } catch (...) {
    // A resource too big to hold, say. Unreadable and unknown compare
    // alike: the file gets copied.
    return "";
  }
}
