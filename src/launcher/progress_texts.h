// What the progress window says, in Windows-1251 as the messages are.
#ifndef PYREL_LAUNCHER_PROGRESS_TEXTS_H_
#define PYREL_LAUNCHER_PROGRESS_TEXTS_H_

#include <cstdint>
#include <string>

// "Обновяване на Vestinel.exe..."
std::string UpdatingText(const std::string& target);
// "12 от 40 файла, 210 от 500 MB": megabytes of 2^20 bytes, as Explorer
// counts them; what is copied rounded down, the total up, so that the two
// are equal only once all of it is there.
std::string FiguresText(uint64_t files_copied, uint64_t files, uint64_t bytes_copied,
                        uint64_t bytes);
// "Сървърът не отговаря. Програмата ще стартира след 3 сек."
std::string SilentServerText(unsigned seconds_left);
// "Обновяването вече е започнато..."
std::string OtherStartText();

#endif  // PYREL_LAUNCHER_PROGRESS_TEXTS_H_
