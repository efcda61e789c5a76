// A fresh folder under the system's temporary folder, removed with its
// contents when the test ends.
#ifndef PYREL_TESTS_TEMP_FOLDER_H_
#define PYREL_TESTS_TEMP_FOLDER_H_

#include <string>

struct TempFolder {
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder's path, ending in the platform's separator.
  const std::string& path() const { return path_; }

  // Writes |content| to |name| inside the folder (sub-folders are made as
  // needed) and returns the full path.
  std::string Write(const std::string& name, const std::string& content) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  std::string MakeFolder(const std::string& name) const;

 private:
  std::string path_;
};

#endif  // PYREL_TESTS_TEMP_FOLDER_H_
