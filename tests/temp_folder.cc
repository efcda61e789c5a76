/*
 * Makes a directory of its own for one test and deletes it with everything in it when the object
 * dies. The constructor settles the path, and the other methods resolve the names they are given
 * against it, so a relative name stays tied to this folder.
 */
#include "temp_folder.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

TempFolder::TempFolder() {
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The clock value sets runs apart, and the shared atomic counter sets objects of one process
    // apart even when they read the same tick.
    fs::path candidate = fs::temp_directory_path() /
                         ("pyrel-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    // False means the name was already taken, so the next attempt tries a new counter value; other
    // failures throw from here.
    if (fs::create_directory(candidate)) {
      path_ = (candidate / "").string();
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Files left read-only by a test must not keep the folder alive.
  for (const auto& entry : fs::recursive_directory_iterator(path_, ignored))
    fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

std::string TempFolder::Write(const std::string& name, const std::string& content) const {
  fs::path file = fs::path(path_) / name;
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return file.string();
}

std::string TempFolder::Read(const std::string& name) const {
  // A file that cannot be opened reads as an empty string, so a test that must tell missing from
  // empty has to ask Exists as well.
  std::ifstream in(fs::path(path_) / name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool TempFolder::Exists(const std::string& name) const {
  return fs::exists(fs::path(path_) / name);
}

std::string TempFolder::MakeFolder(const std::string& name) const {
  fs::path folder = fs::path(path_) / name;
  fs::create_directories(folder);
  return (folder / "").string();
}
