/*
 * Checks the rules by which profile text is parsed, first on small texts held in memory and then
 * through files on disk. The in-memory tests list rows of text, section, key and expected result,
 * and one helper runs each row through FindProfileValue. The file tests write a scratch file and
 * call ReadProfileString, which adds the file access and the default for a failed lookup. Two
 * builders make the inputs that are awkward as literals: UTF-16 bytes and very long values. Tests
 * share no state, so they can run in any order.
 */
#include "os/profile_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// Rows fill the fields by position, and four of the five are plain strings, so a swapped section
// and key still compiles.
struct LookupCase {
  std::string what;
  std::string ini;
  std::string section;
  std::string key;
  // nullopt when the lookup must fail.
  std::optional<std::string> value;
};

// A row with the wrong found result ends the whole table, because ASSERT_EQ returns from this
// function; a wrong value alone lets the later rows run. The value is not looked at after a failed
// lookup.
void ExpectLookups(const std::vector<LookupCase>& cases) {
  for (const LookupCase& c : cases) {
    // Every row fails at the same source line, so the trace is what tells which row it was.
    SCOPED_TRACE(c.what);
    // A leftover must be replaced, not appended to.
    std::string value = "stale";
    const bool found = FindProfileValue(c.ini, c.section, c.key, &value);
    // This must stop the function on a mismatch: a lookup that succeeds where nullopt was expected
    // would otherwise dereference an empty optional below.
    ASSERT_EQ(found, c.value.has_value());
    if (found) {
      EXPECT_EQ(value, *c.value);
    }
  }
}

// |text| as a file saved as "Unicode" holds it: UTF-16, little endian
// unless asked, behind a byte order mark.
std::string Utf16File(std::u16string_view text, bool big_endian = false) {
  std::string bytes;
  // The mark goes through the same byte split as the text, so it comes out as FF FE in little
  // endian and FE FF in big endian, matching the units after it.
  for (const char16_t unit : u"\uFEFF" + std::u16string(text)) {
    const char low = static_cast<char>(unit & 0xFF);
    const char high = static_cast<char>(unit >> 8);
    bytes += big_endian ? high : low;
    bytes += big_endian ? low : high;
  }
  return bytes;
}

// Digits in turn, so a cut at the wrong end or place shows.
std::string LongText(size_t length) {
  // LongText(12) is "012345678901". A longer text begins with every shorter one, so LongText(max +
  // 1) cut at its end equals LongText(max).
  std::string text;
  for (size_t i = 0; i < length; ++i) text += static_cast<char>('0' + i % 10);
  return text;
}

// The "Games" and "Paths" rows ask for names that merely begin with the ones in the file, so a
// comparison of prefixes would fail here.
TEST(FindProfileValueTest, MatchesNamesWithoutRegardToCase) {
  ExpectLookups({
      {"lower-case lookup", "[Game]\nPath=x\n", "game", "path", "x"},
      {"upper-case lookup", "[game]\npath=x\n", "GAME", "PATH", "x"},
      {"mixed case", "[gAmE]\npAtH=x\n", "GaMe", "PaTh", "x"},
      {"value keeps its case", "[Game]\nPath=MiXeD\n", "game", "path", "MiXeD"},
      {"8-bit names match byte for byte", "[\xCF\xF3\xF2\xFC]\n\xCA\xEB\xFE\xF7=\xC7\xED\xE0\xF7\n",
       "\xCF\xF3\xF2\xFC", "\xCA\xEB\xFE\xF7", "\xC7\xED\xE0\xF7"},
      {"other section name", "[Game]\nPath=x\n", "Games", "Path", std::nullopt},
      {"other key name", "[Game]\nPath=x\n", "Game", "Paths", std::nullopt},
  });
}

// In "[Game]2 ]" the name runs to the last ']', giving "Game]2 ", and is trimmed afterwards to
// "Game]2".
TEST(FindProfileValueTest, TrimsBlanksAroundNamesAndValues) {
  ExpectLookups({
      {"spaces", "  [  Game  ]  \n  Path  =  x  \n", "Game", "Path", "x"},
      {"tabs, vertical tabs and form feeds", "\t[\tGame\v]\f\n\t\vPath\f=\tx\v\f\n", "Game", "Path",
       "x"},
      {"inner blanks kept", "[Game]\nPath = a  b\tc \n", "Game", "Path", "a  b\tc"},
      {"blank value is empty", "[Game]\nPath=   \n", "Game", "Path", ""},
      {"section name ends at the last ']'", "[Game]2 ]\nPath=x\n", "Game]2", "Path", "x"},
      {"text after the last ']' ignored", "[Game] ; note\nPath=x\n", "Game", "Path", "x"},
  });
}

// Blanks are trimmed before the quotes go and not again after: K = " x " loses its outer blanks,
// then its quotes, and keeps the inner ones. A lone quote is both the first and the last character
// of its value, so a pair needs at least two characters.
TEST(FindProfileValueTest, RemovesOnePairOfMatchingQuotes) {
  ExpectLookups({
      {"double quotes", "[G]\nK=\"x y\"\n", "G", "K", "x y"},
      {"single quotes", "[G]\nK='x y'\n", "G", "K", "x y"},
      {"blanks inside quotes kept", "[G]\nK = \" x \" \n", "G", "K", " x "},
      {"empty quoted value", "[G]\nK=\"\"\n", "G", "K", ""},
      {"only one pair removed", "[G]\nK=\"\"x\"\"\n", "G", "K", "\"x\""},
      {"inner quote kept", "[G]\nK=\"a\"b\"\n", "G", "K", "a\"b"},
      {"matching ends that are not quotes kept", "[G]\nK=*x*\n", "G", "K", "*x*"},
      {"mismatched quotes kept", "[G]\nK=\"x'\n", "G", "K", "\"x'"},
      {"lone quote kept", "[G]\nK=\"\n", "G", "K", "\""},
      {"opening quote only kept", "[G]\nK='x\n", "G", "K", "'x"},
      {"quotes inside the value kept", "[G]\nK=say \"hi\" now\n", "G", "K", "say \"hi\" now"},
  });
}

// A repeated section is not merged with the first: B stands only in the second one, so the lookup
// fails instead of going on to it.
TEST(FindProfileValueTest, FirstSectionAndFirstKeyWin) {
  const std::string twice = "[Game]\nA=1\n[Other]\nC=3\n[game]\nA=2\nB=2\n";
  ExpectLookups({
      {"first of two sections", twice, "Game", "A", "1"},
      {"later duplicate section not searched", twice, "Game", "B", std::nullopt},
      {"first of two keys", "[G]\nA=1\nA=2\n", "G", "A", "1"},
      {"first of two keys differing in case", "[G]\na=1\nA=2\n", "G", "A", "1"},
      {"first key even when empty", "[G]\nA=\nA=2\n", "G", "A", ""},
  });
}

// Keys above the first header belong to no section, which differs from a section with an empty
// name. "[ ]" trims to that empty name, so only the A=1 below it is found.
TEST(FindProfileValueTest, KeysBelongToTheirOwnSection) {
  const std::string ini = "A=0\n[Game]\nB=1\n[Other]\nC=2\n";
  ExpectLookups({
      {"key of the section", ini, "Other", "C", "2"},
      {"key of the next section", ini, "Game", "C", std::nullopt},
      {"key of the previous section", ini, "Other", "B", std::nullopt},
      {"key before any section", ini, "Game", "A", std::nullopt},
      {"key before any section is not in section \"\"", ini, "", "A", std::nullopt},
      {"section \"\" opened by []", "A=0\n[ ]\nA=1\n", "", "A", "1"},
      {"missing section", ini, "Missing", "B", std::nullopt},
      {"'[' without ']' stays in the section", "[Game]\n[Other\nA=1\n", "Game", "A", "1"},
      {"'[' without ']' opens no section", "[Game]\n[Other\nA=1\n", "Other", "A", std::nullopt},
  });
}

// A bare "Flag" line matches the key and ends the search without a value, so a Flag=1 further down
// is not reached. Placed after Flag=1 it changes nothing, as the first match has already won.
TEST(FindProfileValueTest, SplitsKeyLinesAtTheFirstEquals) {
  ExpectLookups({
      {"'=' inside the value kept", "[G]\nUrl=a=b==c\n", "G", "Url", "a=b==c"},
      {"key never holds '='", "[G]\nA=B=C\n", "G", "A=B", std::nullopt},
      {"empty value found", "[G]\nA=\n", "G", "A", ""},
      {"missing key", "[G]\nA=\n", "G", "B", std::nullopt},
      {"line without '=' is no key", "[G]\nFlag\nA=1\n", "G", "Flag", std::nullopt},
      {"line without '=' hides a later value", "[G]\n flag \nFlag=1\n", "G", "Flag", std::nullopt},
      {"line without '=' after the value", "[G]\nFlag=1\nFlag\n", "G", "Flag", "1"},
      {"line without '=' is not the following key", "[G]\nFlag\nA=1\n", "G", "A", "1"},
      {"blank lines are no key", "[G]\n\n  \nA=1\n", "G", "", std::nullopt},
  });
}

// Ctrl-Z ended text files under DOS; the profile functions take it for a
// blank wherever they trim, but not for a line end.
TEST(FindProfileValueTest, TakesCtrlZForABlank) {
  // In the last row the Ctrl-Z line must count as blank and be skipped. Taken as a bare key with
  // an empty name, it would hide the "=1" below it.
  ExpectLookups({
      {"after the value", "[G]\nA=1\x1A\n", "G", "A", "1"},
      {"before the value", "[G]\nA=\x1A 1\n", "G", "A", "1"},
      {"as the whole value", "[G]\nA=\x1A\n", "G", "A", ""},
      {"before the key", "[G]\n\x1AK=1\n", "G", "K", "1"},
      {"after the key", "[G]\nA\x1A=1\n", "G", "A", "1"},
      {"inside the section header", "[\x1AG\x1A]\nA=1\n", "G", "A", "1"},
      {"after the section header", "[G]\x1A\nA=1\n", "G", "A", "1"},
      {"after closing quotes", "[G]\nA=\"1 \"\x1A\n", "G", "A", "1 "},
      {"inside the value kept", "[G]\nA=x\x1Ay\n", "G", "A", "x\x1Ay"},
      {"not a line end", "[G]\nA=1\x1AK=2\n", "G", "K", std::nullopt},
      {"a line of Ctrl-Z is blank", "[G]\n\x1A\x1A\n=1\n", "G", "", "1"},
  });
}

// Where Windows is not known to agree, a NUL is kept like any other byte.
TEST(FindProfileValueTest, KeepsNulBytes) {
  using std::string_literals::operator""s;
  // The s suffix keeps the full length of each literal. Converted from a plain literal, the string
  // would stop at the first NUL and the row would test a shorter text.
  ExpectLookups({
      {"inside a value", "[G]\nA=x\0y\n"s, "G", "A", "x\0y"s},
      {"inside a key", "[G]\nA\0K=1\n"s, "G", "A\0K"s, "1"},
      {"inside a section name", "[G\0H]\nA=1\n"s, "G\0H"s, "A", "1"},
  });
}

// A commented header must not end the current section either: the A=1 below ";[Other]" is found in
// G and not in Other.
TEST(FindProfileValueTest, CommentLinesAreNeitherSectionsNorKeys) {
  ExpectLookups({
      {"commented key", "[G]\n;A=old\nA=new\n", "G", "A", "new"},
      {"commented key alone", "[G]\n; A=old\n", "G", "A", std::nullopt},
      {"commented section header", "[G]\n;[Other]\nA=1\n", "G", "A", "1"},
      {"commented section not opened", "[G]\n;[Other]\nA=1\n", "Other", "A", std::nullopt},
      {"comment before the key", "[G]\n; note\nA=1\n", "G", "A", "1"},
  });
}

// The mixed row looks up the last key, so all three kinds of line end must be recognised in one
// text before C=3 is reached.
TEST(FindProfileValueTest, AcceptsAnyLineEnding) {
  ExpectLookups({
      {"CR LF", "[G]\r\nA=1\r\nB=2\r\n", "G", "A", "1"},
      {"CR LF last line", "[G]\r\nA=1\r\nB=2\r\n", "G", "B", "2"},
      {"LF", "[G]\nA=1\nB=2\n", "G", "A", "1"},
      {"lone CR", "[G]\rA=1\rB=2\r", "G", "A", "1"},
      {"mixed", "[G]\r\nA=1\rB=2\nC=3", "G", "C", "3"},
      {"no final newline", "[G]\nA=1", "G", "A", "1"},
      {"no final newline, quoted", "[G]\nA=\"1\"", "G", "A", "1"},
      {"CR ends the section header", "[G]\rA=1", "G", "A", "1"},
  });
}

TEST(FindProfileValueTest, SkipsALeadingByteOrderMarkOnly) {
  // The second literal is split because a hex escape takes in every hex digit that follows, and
  // the A of "A=1" is one.
  ExpectLookups({
      {"byte order mark before the first header", "\xEF\xBB\xBF[G]\nA=1\n", "G", "A", "1"},
      {"byte order mark before a leading key",
       "\xEF\xBB\xBF"
       "A=1\n[G]\nA=2\n",
       "G", "A", "2"},
      {"byte order mark inside a value kept", "[G]\nA=\xEF\xBB\xBFx\n", "G", "A", "\xEF\xBB\xBFx"},
  });
}

// Values of a Unicode file come out as UTF-8.
TEST(FindProfileValueTest, ReadsUtf16FilesAsUnicode) {
  // Section and key are given as UTF-8 too, so U+0416 is asked for as D0 96. A second mark stays
  // in the text before '[', so that line is no header. Without any mark the bytes are not decoded,
  // and the NULs between the letters keep the names from matching.
  ExpectLookups({
      {"little endian", Utf16File(u"[G]\r\nA=1\r\n"), "G", "A", "1"},
      {"big endian", Utf16File(u"[G]\r\nA=1\r\n", true), "G", "A", "1"},
      {"names without regard to case", Utf16File(u"[gAmE]\nPaTh = x\n"), "GAME", "path", "x"},
      {"Cyrillic", Utf16File(u"[G]\nA=\u0416\u0451\n"), "G", "A", "\xD0\x96\xD1\x91"},
      {"Cyrillic names", Utf16File(u"[\u0416]\n\u0451=1\n"), "\xD0\x96", "\xD1\x91", "1"},
      {"beyond the basic plane", Utf16File(u"[G]\nA=\U0001F600\n"), "G", "A", "\xF0\x9F\x98\x80"},
      {"lone surrogate replaced", Utf16File(u"[G]\nA=\xD800x\n"), "G", "A", "\xEF\xBF\xBDx"},
      {"quotes and blanks", Utf16File(u"[G]\nA = \"x \" \x1A\n"), "G", "A", "x "},
      {"odd last byte dropped", Utf16File(u"[G]\nA=x") + "y", "G", "A", "x"},
      {"only the first byte order mark", Utf16File(u"\uFEFF[G]\nA=1\n"), "G", "A", std::nullopt},
      {"not without a byte order mark", Utf16File(u"[G]\nA=1\n").substr(2), "G", "A", std::nullopt},
  });
}

// Cutting before removing the quotes would drop the closing quote of the quoted value of maximum
// length, and the opening one would then stay in the result.
TEST(FindProfileValueTest, CutsValuesAtTheMaximumLength) {
  const std::string max = LongText(kProfileValueMaxLength);
  ExpectLookups({
      {"maximum length kept", "[G]\nA=" + max + "\n", "G", "A", max},
      {"one more cut", "[G]\nA=" + LongText(kProfileValueMaxLength + 1) + "\n", "G", "A", max},
      {"5000 cut", "[G]\nA=" + LongText(5000) + "\r\n", "G", "A", max},
      {"quotes removed before the cut", "[G]\nA=\"" + max + "\"\n", "G", "A", max},
      {"quoted and too long", "[G]\nA='" + LongText(kProfileValueMaxLength + 1) + "'\n", "G", "A",
       max},
  });
}

// A file under the system's temporary folder, removed when the test ends.
class ScratchFile {
 public:
  // The random number in the name keeps test runs that overlap from sharing a file.
  explicit ScratchFile(const std::string& content)
      : path_(std::filesystem::temp_directory_path() /
              ("profile_reader_test_" + std::to_string(std::random_device()()) + ".ini")) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a test reads it. Binary mode keeps the line ends as given.
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~ScratchFile() { std::filesystem::remove(path_); }
  // A copy would remove the file while the other object still names it.
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

TEST(ReadProfileStringTest, ReadsAFile) {
  // The quoted path ends in a backslash right before the closing quote: it is kept as part of the
  // value and does not escape the quote.
  const ScratchFile file(
      "\xEF\xBB\xBF[Game]\r\nPath = \"C:\\Pyrel\\\"\r\nEmpty=\r\n[Other]\r\nX=1");
  // Without the file each lookup would give the default, which would look like a parsing error.
  ASSERT_TRUE(std::filesystem::exists(file.path()));
  EXPECT_EQ(ReadProfileString(file.path(), "game", "PATH", "default"), "C:\\Pyrel\\");
  EXPECT_EQ(ReadProfileString(file.path(), "Other", "X", "default"), "1");
  // A key that is present but empty counts as found, so the default is not used.
  EXPECT_EQ(ReadProfileString(file.path(), "Game", "Empty", "default"), "");
  EXPECT_EQ(ReadProfileString(file.path(), "Game", "X", "default"), "default");
  EXPECT_EQ(ReadProfileString(file.path(), "Missing", "Path", "default"), "default");
}

// Ctrl-Z (0x1A) would end a file read in text mode on Windows.
TEST(ReadProfileStringTest, ReadsBytesAsTheyAre) {
  // The Ctrl-Z stands between other bytes because it would be trimmed as a blank at either end.
  // The bytes from 0x80 up are not valid UTF-8 and must come back unconverted.
  const std::string bytes = "\x01\x1A\x80\xC0\xFF";
  const ScratchFile file("[G]\nA=" + bytes + "\n");
  EXPECT_EQ(ReadProfileString(file.path(), "G", "A", "default"), bytes);
}

TEST(ReadProfileStringTest, ReadsAUnicodeFile) {
  // The escape U+041D comes back as the UTF-8 bytes D0 9D, which shows that the conversion also
  // applies to text read from disk.
  const ScratchFile file(
      Utf16File(u"[NewVersions]\r\nDownloadNewVer=1\r\nNewVerPath=\\\\s\\\u041D\r\n"));
  EXPECT_EQ(ReadProfileString(file.path(), "NewVersions", "DownloadNewVer", "0"), "1");
  EXPECT_EQ(ReadProfileString(file.path(), "NewVersions", "NewVerPath", ""), "\\\\s\\\xD0\x9D");
}

TEST(ReadProfileStringTest, MissingFileGivesTheDefault) {
  // The folder is missing as well as the file.
  const std::filesystem::path missing =
      std::filesystem::temp_directory_path() / "profile_reader_test_missing" / "none.ini";
  ASSERT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(ReadProfileString(missing.string(), "Game", "Path", "default"), "default");
}

}  // namespace
