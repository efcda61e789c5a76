// What the POSIX rooms of the files share.
#ifndef PYREL_OS_FILE_SYSTEM_POSIX_H_
#define PYREL_OS_FILE_SYSTEM_POSIX_H_

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

// The attributes of the entry |st| describes, named |name|: of the entry
// itself (lstat).
uint32_t AttributesOf(const struct stat& st, std::string_view name);
// |path| without its folder.
std::string BareName(const std::string& path);

#endif  // PYREL_OS_FILE_SYSTEM_POSIX_H_
