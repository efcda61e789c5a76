#include "updater/leftover_names.h"

#include <string_view>

namespace {

constexpr char kCopyPrefix[] = "~Pyrel-Loader-copy-";
constexpr char kAsidePrefix[] = "~Pyrel-Loader-old-";
constexpr char kLeftoverSuffix[] = ".ini";

bool IsDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// What lies between |prefix| and the suffix of a leftover's name; empty when
// |name| is not of that form.
std::string_view Numbering(const std::string& name, std::string_view prefix) {
  const std::string_view suffix = kLeftoverSuffix;
  if (name.size() <= prefix.size() + suffix.size()) return {};
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return {};
  return std::string_view(name.data() + prefix.size(), name.size() - prefix.size() - suffix.size());
}

}  // namespace

std::string CopyInProgressName(unsigned process_id, unsigned number) {
  return kCopyPrefix + std::to_string(process_id) + '-' + std::to_string(number) + kLeftoverSuffix;
}

bool IsCopyInProgressName(const std::string& name) {
  const std::string_view id = Numbering(name, kCopyPrefix);
  // Runs before batched copies named theirs by the process alone.
  const size_t dash = id.find('-');
  return IsDigits(id.substr(0, dash)) &&
         (dash == std::string_view::npos || IsDigits(id.substr(dash + 1)));
}

std::string LauncherAsideName(unsigned process_id, const std::string& launcher_name) {
  return kAsidePrefix + std::to_string(process_id) + '.' + launcher_name + kLeftoverSuffix;
}

bool IsLauncherAsideName(const std::string& name) {
  // Runs before asides carried the launcher's name left the process alone.
  const std::string_view id = Numbering(name, kAsidePrefix);
  const size_t dot = id.find('.');
  return IsDigits(id.substr(0, dot)) && (dot == std::string_view::npos || dot + 1 < id.size());
}

std::string AsideLauncherName(const std::string& aside_name) {
  const std::string_view id = Numbering(aside_name, kAsidePrefix);
  const size_t dot = id.find('.');
  if (dot == std::string_view::npos) return "";
  return std::string(id.substr(dot + 1));
}
