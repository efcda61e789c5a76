// The check's result as text for a person or as one JSON object for scripts.
#ifndef PYREL_CHECK_REPORT_WRITERS_H_
#define PYREL_CHECK_REPORT_WRITERS_H_

#include <string>
#include <string_view>

#include "check/check_result.h"

std::string TextReport(const CheckResult& result);
std::string JsonReport(const CheckResult& result);

// |text| as a quoted JSON string. Names are system text: the Windows build's
// is Windows-1251, which is decoded as such; elsewhere valid UTF-8 is kept
// and text that is not is decoded as Windows-1251 too, the code page of the
// workstations whose files such names come from. Either way the output is
// valid UTF-8 and every byte stands for a character.
std::string JsonString(std::string_view text);
// |utf8| as a quoted JSON string, control characters escaped.
std::string JsonUtf8String(std::string_view utf8);

#endif  // PYREL_CHECK_REPORT_WRITERS_H_
