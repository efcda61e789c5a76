// What one start of a program folder knows for the next start of it,
// whoever runs it. On a terminal server the users of one program folder
// each keep a record of versions of their own: what one user's start
// copied, another's would compare again, reading the share. So the record
// is also kept per program folder on this machine, outside the folder,
// readable by every user and writable by those who may write the folder
// (a user who can write it can write the folder anyway). Starts read and
// write it holding the folder's lock; its content is read as hostile
// input, as a user's own record is.
//
// POSIX: /tmp/Pyrel-Loader-<hash>.versions. Windows:
// %ProgramData%\Pyrel-Loader\versions-<hash>.bin, open to every
// authenticated user. The hash is of the folder's full path.
#ifndef PYREL_OS_SHARED_RECORDS_H_
#define PYREL_OS_SHARED_RECORDS_H_

#include <cstddef>
#include <string>
#include <string_view>

class SharedRecords {
 public:
  virtual ~SharedRecords() = default;
  // The whole record of |program_folder|, at most |limit| bytes; false when
  // there is none or it cannot be read.
  virtual bool Read(const std::string& program_folder, size_t limit, std::string* bytes) = 0;
  // Puts |bytes| in its place, in place: a start cut off while writing
  // leaves a record that no longer reads, which costs the next start reads.
  virtual bool Write(const std::string& program_folder, std::string_view bytes) = 0;
};

// Chosen by the build: shared_records_posix.cc or shared_records_win32.cc.
class SystemSharedRecords : public SharedRecords {
 public:
  bool Read(const std::string& program_folder, size_t limit, std::string* bytes) override;
  bool Write(const std::string& program_folder, std::string_view bytes) override;
};

#endif  // PYREL_OS_SHARED_RECORDS_H_
