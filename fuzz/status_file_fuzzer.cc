// The status parser over arbitrary bytes, as users can write them into the
// status folder: what it accepts writes back within bounds and reads back
// the same, and what the fleet report prints of any bytes is printable.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/printable_text.h"
#include "common/status_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!IsPrintable(Printable(bytes))) std::abort();
  StartStatus status;
  if (!ParseStatus(bytes, &status)) return 0;
  const std::string written = SerialiseStatus(status);
  if (written.size() > kMaxStatusBytes) std::abort();
  StartStatus again;
  if (!ParseStatus(written, &again) || SerialiseStatus(again) != written) std::abort();
  if (again.UpToDate() != status.UpToDate()) std::abort();
  return 0;
}
