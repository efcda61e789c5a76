// Executable versions as comparable text.
#ifndef PYREL_UPDATER_VERSION_STRING_H_
#define PYREL_UPDATER_VERSION_STRING_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct FileSystem;

// The fixed file version of |path|'s version resource as "a.b.c.d", or
// empty text when it has none or it cannot be read.
std::string GetFileVersionString(FileSystem& os, const std::string& path);

// A version as GetFileVersionString writes it, in the 64 bits it came from,
// and back: nothing for any other text, so that only what the launcher
// itself wrote is taken.
std::optional<uint64_t> PackedVersion(std::string_view written);
std::string VersionText(uint64_t packed);

#endif  // PYREL_UPDATER_VERSION_STRING_H_
