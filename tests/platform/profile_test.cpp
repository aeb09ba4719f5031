// INI reading with the Windows private-profile rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "utf.h"
#include "windows.h"

namespace {

// Each test works in a folder named after the process id and the test, so cases running side by
// side in several processes do not touch each other's files.
class Profile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("pw-profile-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::wstring write(const std::string& name, const std::string& text) {
    // Binary mode keeps the bytes as given, carriage returns included. The stream is a temporary,
    // so the file is closed, and its text written out, before the path is returned.
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return (dir_ / name).wstring();
  }
  std::filesystem::path dir_;
};

// One text serves both tables. It holds deliberate traps: a key given twice, a second section
// whose name differs only in case, blanks inside section brackets, an unpaired quote, and lines
// that are no entries at all.
const char* kIni =
    "; scanner settings\n"
    "[Scan]\n"
    "path =  /data/pics/  \n"
    "start=5\n"
    "pattern=\"IMG***.JPG\"\n"
    "quoted='a'\n"
    "half=\"a\n"
    "neg=-7\n"
    "hex=0x1F\n"
    "text=abc ; not a comment\n"
    "empty=\n"
    "junk=12abc\n"
    "letters=abc\n"
    "big=99999999999\n"
    "  ; indented comment=1\n"
    "no equals sign\n"
    "start=6\n"
    "[scan]\n"
    "later=only in a second section of the same name\n"
    "[ setting ]\n"
    "brightness=  128 \n"
    "[中文]\n"
    "键=值\n";

TEST_F(Profile, StringsTable) {
  std::wstring file = write("scan.ini", kIni);
  struct Case {
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* dflt;
    const wchar_t* expected;
  };
  // Lookup stops at the first section whose name matches, so "later", which stands under the
  // second [scan], gives the default. Quotes go only as a pair: 'a' becomes a, while "a keeps its
  // single quote.
  const Case cases[] = {
      {L"scan", L"path", L"", L"/data/pics/"},  // trimmed; section and key in any case
      {L"SCAN", L"PATH", L"", L"/data/pics/"},
      {L"scan", L"pattern", L"", L"IMG***.JPG"},  // matching quotes dropped
      {L"scan", L"quoted", L"", L"a"},
      {L"scan", L"half", L"", L"\"a"},
      {L"scan", L"text", L"", L"abc ; not a comment"},
      {L"scan", L"empty", L"dflt", L""},  // present and empty is not missing
      {L"scan", L"start", L"", L"5"},     // the first of two
      {L"scan", L"later", L"dflt", L"dflt"},
      {L"scan", L"; indented comment", L"dflt", L"dflt"},
      {L"scan", L"no equals sign", L"dflt", L"dflt"},
      {L"scan", L"missing", L"  dflt  ", L"  dflt"},  // default loses trailing blanks
      {L"scan", L"missing", nullptr, L""},
      {L"setting", L"brightness", L"", L"128"},
      {L"nosuch", L"path", L"d", L"d"},
      {L"中文", L"键", L"", L"值"},
  };
  for (const Case& c : cases) {
    wchar_t buf[64];
    DWORD n = GetPrivateProfileStringW(c.section, c.key, c.dflt, buf, 64, file.c_str());
    EXPECT_EQ(std::wstring(buf), std::wstring(c.expected)) << pw::wideToUtf8(c.section) << "/" << pw::wideToUtf8(c.key);
    // The result counts the characters copied, without the terminator.
    EXPECT_EQ(n, std::wcslen(c.expected));
  }
  // Four places hold three characters and the terminator, so /data/pics/ is cut to /da and the
  // result is 3.
  wchar_t small[4];
  EXPECT_EQ(GetPrivateProfileStringW(L"scan", L"path", L"", small, 4, file.c_str()), 3u);
  EXPECT_EQ(std::wstring(small), L"/da");
  wchar_t buf[16];
  EXPECT_EQ(GetPrivateProfileStringW(L"scan", L"path", L"none", buf, 16, (dir_ / "missing.ini").wstring().c_str()), 4u);
  EXPECT_EQ(std::wstring(buf), L"none");
}

TEST_F(Profile, IntegersTable) {
  std::wstring file = write("scan.ini", kIni);
  struct Case {
    const wchar_t* key;
    INT dflt;
    UINT expected;
  };
  // The default stands in only for a missing key: "letters" and "empty" are present and give 0,
  // not 3. Digits are read up to the first other character, so 12abc gives 12, and 0x1F is read as
  // hexadecimal 31. A negative value gives 0, and 99999999999, too large for 32 bits, gives the
  // largest unsigned value.
  const Case cases[] = {
      {L"start", 0, 5},   {L"neg", 3, 0},   {L"hex", 0, 31},          {L"junk", 0, 12},
      {L"letters", 3, 0}, {L"empty", 3, 0}, {L"big", 0, 0xFFFFFFFFu}, {L"missing", -1, static_cast<UINT>(-1)},
      {L"missing", 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetPrivateProfileIntW(L"scan", c.key, c.dflt, file.c_str()), c.expected) << pw::wideToUtf8(c.key);
  // The file has "[ setting ]" and "  128 ", so the blanks inside the brackets and around the
  // value must be ignored, as must the case of both names.
  EXPECT_EQ(GetPrivateProfileIntW(L"Setting", L"Brightness", -1, file.c_str()), 128u);
  // A missing file gives the default, which the scanner host reads back as -1.
  EXPECT_EQ(static_cast<int>(GetPrivateProfileIntW(L"setting", L"contrast", -1, L"/no/such/scan.ini")), -1);
  EXPECT_EQ(GetPrivateProfileIntA("scan", "start", 0, pw::wideToUtf8(file).c_str()), 5u);
}

TEST_F(Profile, ByteOrderMarkCrLfAndNarrowBuffers) {
  // The mark stands directly before [scan], which would not be recognised as a section if the
  // three bytes were left on the line. The carriage returns must go too, while the backslash that
  // ends the path value has to stay.
  std::wstring file = write("bom.ini", "\xEF\xBB\xBF[scan]\r\npath=D:\\pics\\\r\ntitle=值值\r\n");
  wchar_t buf[32];
  GetPrivateProfileStringW(L"scan", L"path", L"", buf, 32, file.c_str());
  EXPECT_EQ(std::wstring(buf), L"D:\\pics\\");
  std::string narrowFile = pw::wideToUtf8(file);
  char out[5];  // room for one three-byte character and not two
  // The value is six bytes long. Five places leave four for text, which would split the second
  // character, so only the first is copied and the result is 3.
  EXPECT_EQ(GetPrivateProfileStringA("scan", "title", "", out, 5, narrowFile.c_str()), 3u);
  EXPECT_EQ(std::string(out), "值");
  // A path written with backslashes names the same file.
  std::string backslashed = narrowFile;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  char whole[32];
  GetPrivateProfileStringA("scan", "path", "", whole, 32, backslashed.c_str());
  EXPECT_EQ(std::string(whole), "D:\\pics\\");
}

}  // namespace
