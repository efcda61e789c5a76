#include "os/temporary_names.h"

namespace {

constexpr std::string_view kSuffix = ".tmp";

}  // namespace

std::string TemporaryBeside(const std::string& path, unsigned long process_id) {
  return path + "." + std::to_string(process_id) + std::string(kSuffix);
}

bool IsTemporaryOf(std::string_view name, std::string_view bare) {
  if (name.size() <= bare.size() + 1 + kSuffix.size()) return false;
  if (!name.starts_with(bare) || name[bare.size()] != '.' || !name.ends_with(kSuffix)) return false;
  const std::string_view id =
      name.substr(bare.size() + 1, name.size() - bare.size() - 1 - kSuffix.size());
  return id.find_first_not_of("0123456789") == std::string_view::npos;
}
