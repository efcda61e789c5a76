// The piece-by-piece file operations for a layer that holds each file whole:
// the reader hands out the whole content read at once, and the writer
// gathers the pieces and writes them at once on Commit.
#include "os/file_system.h"

namespace {

class HeldFileReader : public FileReader {
 public:
  explicit HeldFileReader(std::string content) : content_(std::move(content)) {}

  size_t Read(char* buffer, size_t size) override {
    const size_t given = content_.copy(buffer, size, at_);
    at_ += given;
    return given;
  }

 private:
  std::string content_;
  size_t at_ = 0;
};

class HeldFileWriter : public AtomicFileWriter {
 public:
  HeldFileWriter(FileSystem& os, std::string path) : os_(os), path_(std::move(path)) {}

  bool Write(std::string_view bytes) override {
    content_ += bytes;
    return true;
  }
  bool Commit() override { return os_.WriteFileAtomically(path_, content_); }

 private:
  FileSystem& os_;
  std::string path_;
  std::string content_;
};

}  // namespace

std::unique_ptr<FileReader> FileSystem::OpenSmallFile(const std::string& path, size_t limit) {
  std::string content;
  if (!ReadSmallFile(path, limit, &content)) return nullptr;
  return std::make_unique<HeldFileReader>(std::move(content));
}

std::unique_ptr<AtomicFileWriter> FileSystem::CreateFileAtomically(const std::string& path) {
  return std::make_unique<HeldFileWriter>(*this, path);
}

bool ReadWhole(FileReader* file, std::string* content) {
  if (!file) return false;
  content->clear();
  char buffer[1 << 14];
  while (const size_t got = file->Read(buffer, sizeof buffer)) content->append(buffer, got);
  return true;
}

bool WriteWhole(std::unique_ptr<AtomicFileWriter> file, std::string_view content) {
  return file && file->Write(content) && file->Commit();
}
