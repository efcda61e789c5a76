// Reads the fixed file version of a Windows version resource straight from a
// PE file (PE32 or PE32+), without the Windows version functions.
//
// Only the headers, the section table, the resource directory path to the
// version resource and the start of the version block are read, so the bytes
// read per file are bounded whatever the file's size. Every offset, size and
// count taken from the file is checked before use. A typical file costs two
// positioned reads: one of the headers and one of the resource directory,
// which usually holds the version block too.
#ifndef PYREL_OS_PE_VERSION_H_
#define PYREL_OS_PE_VERSION_H_

#include <cstdint>
#include <span>
#include <string>

// Upper bound of the bytes one version read takes from a file, however large
// the file is or whatever counts it claims. Most of it is the section table
// of a file claiming the most sections a PE header can.
extern const uint64_t kPeVersionMaxBytesRead;

// The bytes of a file by offset, as a positioned read gives them.
class PeBytes {
 public:
  virtual ~PeBytes() = default;
  // Copies up to |size| bytes from |offset| on into |out| and returns how
  // many: fewer only where the file ends, 0 on failure.
  virtual uint64_t ReadAt(uint64_t offset, unsigned char* out, uint64_t size) = 0;
};

// A file's bytes held in memory; counts what the reader takes.
class PeBytesInMemory : public PeBytes {
 public:
  explicit PeBytesInMemory(std::span<const unsigned char> bytes) : bytes_(bytes) {}
  uint64_t ReadAt(uint64_t offset, unsigned char* out, uint64_t size) override;
  uint64_t bytes_read() const { return bytes_read_; }
  int reads() const { return reads_; }

 private:
  std::span<const unsigned char> bytes_;
  uint64_t bytes_read_ = 0;
  int reads_ = 0;
};

// No user language: the language search goes from the neutral one straight
// to English.
constexpr uint16_t kNoUserLanguage = 0;

// dwFileVersionMS and dwFileVersionLS of the root value of the version block
// (RT_VERSION, ID 1). Of its languages the first found of: the neutral one,
// |user_language|, English (United States), the first listed. False for
// anything that is not a PE file with a readable version resource; the
// outputs are then left alone.
bool ReadPeFixedFileVersion(PeBytes& bytes, uint16_t user_language, uint32_t* version_ms,
                            uint32_t* version_ls);

// The same for the file at |path|, opened as it is (the ANSI code page on
// Windows) and read in place, never mapped: a file rewritten while it is
// read answers with what its bytes held then, or not at all, never a fault.
// |bytes_read|, when given, receives how many bytes were read.
bool ReadPeFixedFileVersion(const std::string& path, uint16_t user_language, uint32_t* version_ms,
                            uint32_t* version_ls, uint64_t* bytes_read = nullptr);

// False for a PE file whose headers declare more bytes than its |size|
// holds: the section table, a section's raw data or the certificate table
// reaching past its end. Such a file is still being written, or was cut
// short. True for everything else, files that are not PE files included:
// only what the headers promise is held against the file.
bool PeFileIsWhole(PeBytes& bytes, uint64_t size);

// The same for the file at |path|, its size taken from the open file. True
// when it cannot be opened: whatever reads it next fails on its own.
bool PeFileIsWhole(const std::string& path);

#ifndef _WIN32
// The same for the file open as |fd|, which stays open.
bool PeOpenFileIsWhole(int fd);
#endif

#endif  // PYREL_OS_PE_VERSION_H_
