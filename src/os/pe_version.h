// Reads the fixed file version of a Windows version resource straight from a
// PE file (PE32 or PE32+), without the Windows version functions.
//
// Only the headers, the section table, the resource directory path to the
// version resource and the start of the version block are read, so the bytes
// read per file are bounded whatever the file's size. Every offset, size and
// count taken from the file is checked before use.
#ifndef PYREL_OS_PE_VERSION_H_
#define PYREL_OS_PE_VERSION_H_

#include <cstdint>
#include <string>

// Upper bound of the bytes ReadPeFixedFileVersion reads from one file, about
// 68 KiB: a file can make it read no more, however large it is or whatever
// counts it claims.
extern const uint64_t kPeVersionMaxBytesRead;

// dwFileVersionMS and dwFileVersionLS of the root value of the version
// block (RT_VERSION, ID 1, the neutral language or else the first). False
// for anything that is not a PE file with a readable version resource; the
// outputs are then left alone. |path| goes to fopen as it is (the ANSI code
// page on Windows). Where long has 32 bits (Windows) a file of 2 GiB or more
// gives false. |bytes_read|, when given, receives how many bytes were read.
bool ReadPeFixedFileVersion(const std::string& path, uint32_t* version_ms, uint32_t* version_ls,
                            uint64_t* bytes_read = nullptr);

#endif  // PYREL_OS_PE_VERSION_H_
