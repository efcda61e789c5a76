// How the check's text reports write counts and sizes for a person: one
// rule for every figure, so that sizes side by side read alike.
#ifndef PYREL_CHECK_QUANTITY_TEXT_H_
#define PYREL_CHECK_QUANTITY_TEXT_H_

#include <cstdint>
#include <string>

// "1 file", "4 files": |noun| is the singular, its plural takes an "s".
std::string Counted(uint64_t count, const char* noun);

// "512 bytes", "40 KiB", "79.0 KiB", "119 KiB", "76.2 GiB": below 1 KiB in
// bytes, else in the largest binary unit that gives at least 1, with one
// decimal below 100 unless the size is a whole number of that unit.
std::string SizeText(uint64_t bytes);

#endif  // PYREL_CHECK_QUANTITY_TEXT_H_
