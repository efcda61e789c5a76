// Executable versions as comparable text.
#ifndef PYREL_UPDATER_VERSION_STRING_H_
#define PYREL_UPDATER_VERSION_STRING_H_

#include <string>

struct OsInterface;

// The fixed file version of |path|'s version resource as "a.b.c.d", or
// empty text when it has none or it cannot be read.
std::string GetFileVersionString(OsInterface& os, const std::string& path);

#endif  // PYREL_UPDATER_VERSION_STRING_H_
