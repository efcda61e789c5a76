/*
 * Checks the Windows-1251 decoder against the launcher's two messages, against chosen bytes and,
 * on Windows, against the system's own converter.
 */
#include "os/cp1251.h"

#include <gtest/gtest.h>

#include "launcher/launch_sequence.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

TEST(Cp1251Test, MessagesReadAsTheirBulgarianText) {
  EXPECT_EQ(Cp1251ToUtf8(kMessageMissingProgram),
            "Липсва файл, необходим за стартиране на програмата!");
  EXPECT_EQ(Cp1251ToUtf8(kMessageMissingConfig), "Липсва конфигурационен файл!");
}

TEST(Cp1251Test, ConvertsEveryByte) {
  EXPECT_EQ(Cp1251ToUtf16("Az\xC0\xFF\xA8\xB8\x88\xB9"), u"Az\u0410\u044F\u0401\u0451\u20AC\u2116");
  // Byte 0x98 has no character in this code page and must come out as U+FFFD, not vanish.
  EXPECT_EQ(Cp1251ToUtf8("\x80\x98\xA0"), "\u0402\uFFFD\u00A0");
}

#ifdef _WIN32
// The system's own converter is what Windows shows the messages with.
TEST(Cp1251Test, AgreesWithTheSystemConverter) {
  // Starts at 1 because a zero byte ends the text, leaving no character to compare.
  for (int byte = 1; byte < 256; ++byte) {
    if (byte == 0x98) continue;  // unassigned
    const char text[2] = {static_cast<char>(byte), 0};
    wchar_t wide[4] = {};
    ASSERT_EQ(MultiByteToWideChar(1251, 0, text, 1, wide, 4), 1);
    EXPECT_EQ(static_cast<char16_t>(wide[0]), Cp1251ToUtf16(text)[0]) << byte;
  }
}
#endif

}  // namespace
