#include "launcher/progress_texts.h"

namespace {

constexpr uint64_t kMegabyte = 1 << 20;

// "Обновяване на "
constexpr char kUpdating[] = "\xCE\xE1\xED\xEE\xE2\xFF\xE2\xE0\xED\xE5 \xED\xE0 ";
// " от "
constexpr char kOf[] = " \xEE\xF2 ";
// " файла, "
constexpr char kFiles[] = " \xF4\xE0\xE9\xEB\xE0, ";
// "Сървърът не отговаря. Програмата ще стартира след "
constexpr char kSilent[] =
    "\xD1\xFA\xF0\xE2\xFA\xF0\xFA\xF2 \xED\xE5 \xEE\xF2\xE3\xEE\xE2\xE0\xF0\xFF. "
    "\xCF\xF0\xEE\xE3\xF0\xE0\xEC\xE0\xF2\xE0 \xF9\xE5 \xF1\xF2\xE0\xF0\xF2\xE8\xF0\xE0 "
    "\xF1\xEB\xE5\xE4 ";
// " сек."
constexpr char kSeconds[] = " \xF1\xE5\xEA.";
// "Обновяването вече е започнато..."
constexpr char kOtherStart[] =
    "\xCE\xE1\xED\xEE\xE2\xFF\xE2\xE0\xED\xE5\xF2\xEE \xE2\xE5\xF7\xE5 \xE5 "
    "\xE7\xE0\xEF\xEE\xF7\xED\xE0\xF2\xEE...";

}  // namespace

std::string UpdatingText(const std::string& target) {
  return kUpdating + target + "...";
}

std::string FiguresText(uint64_t files_copied, uint64_t files, uint64_t bytes_copied,
                        uint64_t bytes) {
  return std::to_string(files_copied) + kOf + std::to_string(files) + kFiles +
         std::to_string(bytes_copied / kMegabyte) + kOf +
         std::to_string((bytes + kMegabyte - 1) / kMegabyte) + " MB";
}

std::string SilentServerText(unsigned seconds_left) {
  return kSilent + std::to_string(seconds_left) + kSeconds;
}

std::string OtherStartText() {
  return kOtherStart;
}
