// Files written under a name of the writing process beside the file they
// replace: what each platform's writer names them, and how a later writer
// knows one a crashed writer left.
#ifndef PYREL_OS_TEMPORARY_NAMES_H_
#define PYREL_OS_TEMPORARY_NAMES_H_

#include <string>
#include <string_view>

// "<path>.<process id>.tmp".
std::string TemporaryBeside(const std::string& path, unsigned long process_id);

// Whether |name| is what TemporaryBeside makes of a file named |bare|, for
// any process.
bool IsTemporaryOf(std::string_view name, std::string_view bare);

#endif  // PYREL_OS_TEMPORARY_NAMES_H_
