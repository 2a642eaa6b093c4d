/*
 * Feeds whole registry files to the parser as strings, or from disk for Load, and then looks up
 * what was stored. A RegistryFile is filled first, OpenKey then sets up a Key, and QueryValue
 * delivers type, size and bytes; ReadValue bundles those lookups for the tests. Outcomes are
 * result codes rather than exceptions. Besides accepted forms, the tests pin down that a refused
 * text leaves no keys behind.
 */
#include "qsa/osdep/internal/RegistryFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vx::qsa::osdep {
namespace {

// The first line has to match exactly: the malformed cases show that "5.0" and the older REGEDIT4
// header are refused.
const std::string kHead = "Windows Registry Editor Version 5.00\r\n\r\n";
const std::u16string kKey = u"HKEY_LOCAL_MACHINE\\Software\\Vextron\\Test";

struct Read {
  // Holds the code of the first step that failed; type and data mean something only on success.
  std::uint32_t result;
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
};

// Opens the key, asks for the size with a null buffer, then fetches the bytes into a vector of
// that size. For "abc" the first query reports 8, so 8 bytes are allocated. For an empty value
// data() may be null, which makes the second query another size query that still fills in the
// type.
Read ReadValue(const RegistryFile& file, std::u16string_view key_path, std::u16string_view name) {
  RegistryFile::Key key;
  Read read{file.OpenKey(key_path, key), 0, {}};
  if (read.result != kRegistrySuccess) return read;
  std::uint32_t size = 0;
  read.result = key.QueryValue(name, nullptr, nullptr, &size);
  if (read.result != kRegistrySuccess) return read;
  read.data.resize(size);
  read.result = key.QueryValue(name, &read.type, read.data.data(), &size);
  return read;
}

// Builds the stored form of a string: two bytes per unit, low byte first, then a two-byte null.
// Empty text therefore becomes two zero bytes, not none.
std::vector<std::uint8_t> Utf16Z(std::u16string_view text) {
  std::vector<std::uint8_t> out;
  for (char16_t c : text) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

TEST(RegistryFileTest, ValueForms) {
  struct Case {
    const char* line;
    std::uint32_t type;
    std::vector<std::uint8_t> data;
  };
  // Quoted text gains a terminating null, while hex data is kept exactly as listed, even with an
  // odd length. Dwords take one to eight hex digits and are stored lowest byte first, so 0000002a
  // becomes 2a,0,0,0. The number in hex(n) is itself hexadecimal and unknown types are kept, as
  // ffff shows. A backslash at the end of a line continues the list, and a trailing comma is
  // accepted.
  const std::vector<Case> cases = {
      {R"("v"="abc")", kRegSz, Utf16Z(u"abc")},
      {R"("v"="")", kRegSz, Utf16Z(u"")},
      {R"("v"="a\\b\"c")", kRegSz, Utf16Z(u"a\\b\"c")},
      {"\"v\"=\"gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80\"", kRegSz,
       Utf16Z(u"gr\u00fc\u00df \U0001F600")},
      {R"("v" = "spaced")", kRegSz, Utf16Z(u"spaced")},
      {"\"v\"=dword:0000002a", kRegDword, {0x2a, 0, 0, 0}},
      {"\"v\"=DWORD:FFFFFFFF", kRegDword, {0xff, 0xff, 0xff, 0xff}},
      {"\"v\"=dword:1", kRegDword, {1, 0, 0, 0}},
      {"\"v\"=hex:01,02,ff", kRegBinary, {1, 2, 0xff}},
      {"\"v\"=hex:", kRegBinary, {}},
      {"\"v\"=hex(2):25,00,41,00,25,00,00,00", kRegExpandSz, Utf16Z(u"%A%")},
      {"\"v\"=hex(b):01,00,00,00,00,00,00,00", kRegQword, {1, 0, 0, 0, 0, 0, 0, 0}},
      {"\"v\"=hex(1):61,00,62,00,63,00,64", kRegSz, {0x61, 0, 0x62, 0, 0x63, 0, 0x64}},
      {"\"v\"=hex(7):61,00,00,00,00,00", kRegMultiSz, {0x61, 0, 0, 0, 0, 0}},
      {"\"v\"=hex(0):", kRegNone, {}},
      {"\"v\"=hex(4):05,00,00,00", kRegDword, {5, 0, 0, 0}},
      {"\"v\"=hex(ffff):07", 0xffff, {7}},
      {"\"v\"=hex:01,02,\\\r\n  03,04", kRegBinary, {1, 2, 3, 4}},
      {"\"v\"=hex:01,\\\n  02,\\\n  03,", kRegBinary, {1, 2, 3}},
      {"@=\"default\"", kRegSz, Utf16Z(u"default")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    RegistryFile file;
    // A second value follows the one under test, so a parser that consumes too much or too little
    // of the line is caught by the lookup of "after".
    const std::string text = kHead + "[HKEY_LOCAL_MACHINE\\Software\\Vextron\\Test]\r\n" + c.line +
                             "\r\n\"after\"=\"x\"\r\n";
    ASSERT_EQ(file.Parse(text), kRegistrySuccess);
    // The @ form sets the key's default value, which is looked up by an empty name.
    const std::u16string name = c.line[0] == '@' ? u"" : u"v";
    const Read read = ReadValue(file, kKey, name);
    ASSERT_EQ(read.result, kRegistrySuccess);
    EXPECT_EQ(read.type, c.type);
    EXPECT_EQ(read.data, c.data);
    EXPECT_EQ(ReadValue(file, kKey, u"after").result, kRegistrySuccess);
  }
}

TEST(RegistryFileTest, MalformedFilesAreBadDatabase) {
  const std::string key = "[HKEY_LOCAL_MACHINE\\Software\\Vextron\\Test]\n";
  // Among the less obvious entries, nine dword digits exceed 32 bits, 300 is no hex byte, and a
  // continuation must have something after it. The byte sequences are invalid UTF-8: a lone lead
  // byte, an encoded surrogate and an overlong slash. The 256-character key name is too long. The
  // last text has a UTF-16 mark followed by three bytes, which leaves half a unit; its length is
  // passed explicitly because of the embedded null.
  std::vector<std::string> texts = {
      "",
      "REGEDIT4\n" + key,
      "Windows Registry Editor Version 5.0\n",
      kHead + "\"v\"=\"outside any key\"\n",
      kHead + "[HKEY_LOCAL_MACHINE\\Software\n",
      kHead + "[HKEY_NOWHERE\\Software]\n",
      kHead + "[HKEY_LOCAL_MACHINE\\\\Software]\n",
      kHead + "[HKEY_LOCAL_MACHINE\\Software\\]\n",
      kHead + "[]\n",
      kHead + key + "\"v\"=\"unterminated\n",
      kHead + key + "\"v\"=\"bad \\n escape\"\n",
      kHead + key + "\"v\"=\"x\" trailing\n",
      kHead + key + "\"v\"\n",
      kHead + key + "\"v\"=dword:123456789\n",
      kHead + key + "\"v\"=dword:\n",
      kHead + key + "\"v\"=dword:12g4\n",
      kHead + key + "\"v\"=hex:1,2,300\n",
      kHead + key + "\"v\"=hex:01,,02\n",
      kHead + key + "\"v\"=hex:,\n",
      kHead + key + "\"v\"=hex(2:00\n",
      kHead + key + "\"v\"=hex(z):00\n",
      kHead + key + "\"v\"=hex(123456789):00\n",
      kHead + key + "\"v\"=hex:01,\\\n",
      kHead + key + "\"v\"=str:abc\n",
      kHead + key + "garbage\n",
      kHead + key + "\"v\"=\"\xC3\"\n",
      kHead + key + "\"v\"=\"\xED\xA0\x80\"\n",
      kHead + key + "\"v\"=\"\xC0\xAF\"\n",
      kHead + "[HKEY_LOCAL_MACHINE\\" + std::string(256, 'k') + "]\n",
      "\xFF\xFE" + std::string("W\0i", 3),
  };
  std::string deep = "[HKEY_LOCAL_MACHINE";
  // Counting starts at 1 because the root is a level too. The path thus has exactly kMaxKeyDepth
  // components and is accepted, and the one with another "\k" added is refused.
  for (std::size_t level = 1; level < kMaxKeyDepth; ++level) deep += "\\k";
  RegistryFile deepest;
  EXPECT_EQ(deepest.Parse(kHead + deep + "]\n"), kRegistrySuccess);
  texts.push_back(kHead + deep + "\\k]\n");
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 200));
    RegistryFile file;
    EXPECT_EQ(file.Parse(text), kRegistryBadDatabase);
    RegistryFile::Key k;
    // Many of these texts fail only after a valid section header. Not even the root may be found
    // then, so no half-read file can be queried.
    EXPECT_EQ(file.OpenKey(u"HKEY_LOCAL_MACHINE", k), kRegistryFileNotFound);
  }
}

TEST(RegistryFileTest, KeysNamesAndDeletion) {
  // Sections whose names differ only in case are one key, and later lines win: VXDIR64 ends as
  // "/two" and "gone"=- removes the earlier value. A minus inside the brackets deletes a key with
  // everything below it.
  const std::string text = kHead +
                           "; a comment\n"
                           "[HKEY_LOCAL_MACHINE\\Software\\Vextron\\Common\\Installer]\n"
                           "\"VXDIR64\"=\"/one\"\n"
                           "\"Gone\"=\"x\"\n"
                           "[hkey_local_machine\\SOFTWARE\\vextron\\common\\installer]\n"
                           "\"vxdir64\"=\"/two\"\n"
                           "\"gone\"=-\n"
                           "[HKEY_LOCAL_MACHINE\\Software\\Vextron\\Old\\Deep]\n"
                           "\"v\"=dword:1\n"
                           "[-HKEY_LOCAL_MACHINE\\Software\\Vextron\\Old]\n"
                           "[HKEY_LOCAL_MACHINE\\Software\\Vextron\\\xC3\x84rger]\n"
                           "\"\xC3\xA9t\xC3\xA9\"=\"ok\"\n";
  RegistryFile file;
  ASSERT_EQ(file.Parse(text), kRegistrySuccess);
  // A lookup path may end in a backslash, although a section header may not.
  const Read read =
      ReadValue(file, u"HKEY_LOCAL_MACHINE\\software\\VEXTRON\\Common\\Installer\\", u"VxDir64");
  ASSERT_EQ(read.result, kRegistrySuccess);
  EXPECT_EQ(read.data, Utf16Z(u"/two"));
  EXPECT_EQ(
      ReadValue(file, u"HKEY_LOCAL_MACHINE\\Software\\Vextron\\Common\\Installer", u"Gone").result,
      kRegistryFileNotFound);
  // Case is ignored beyond ASCII as well, for both key and value names.
  EXPECT_EQ(ReadValue(file, u"HKEY_LOCAL_MACHINE\\Software\\Vextron\\\u00e4RGER", u"\u00c9T\u00c9")
                .result,
            kRegistrySuccess);

  RegistryFile::Key key;
  // No section names this key by itself; it exists as the parent of Installer.
  EXPECT_EQ(file.OpenKey(u"HKEY_LOCAL_MACHINE\\Software\\Vextron\\Common", key), kRegistrySuccess);
  EXPECT_EQ(file.OpenKey(u"HKEY_LOCAL_MACHINE\\Software\\Vextron\\Old", key),
            kRegistryFileNotFound);
  EXPECT_EQ(file.OpenKey(u"HKEY_LOCAL_MACHINE\\Software\\Vextron\\Old\\Deep", key),
            kRegistryFileNotFound);
  // An empty component in a lookup is reported as not found, not as a bad path, and a partial name
  // such as "Vext" below matches nothing.
  EXPECT_EQ(file.OpenKey(u"HKEY_LOCAL_MACHINE\\Software\\\\Vextron", key), kRegistryFileNotFound);
  EXPECT_EQ(file.OpenKey(u"HKEY_LOCAL_MACHINE\\Software\\Vext", key), kRegistryFileNotFound);
}

TEST(RegistryFileTest, QueryValueReportsSizeAndShortBuffers) {
  RegistryFile file;
  ASSERT_EQ(file.Parse(kHead + "[HKEY_LOCAL_MACHINE\\K]\n\"v\"=\"abc\"\n"), kRegistrySuccess);
  RegistryFile::Key key;
  ASSERT_EQ(file.OpenKey(u"HKEY_LOCAL_MACHINE\\K", key), kRegistrySuccess);
  // 99 is a starting value that differs from the expected type, so the check below shows that the
  // type is written even without a buffer.
  std::uint32_t type = 99;
  std::uint32_t size = 0;
  ASSERT_EQ(key.QueryValue(u"v", &type, nullptr, &size), kRegistrySuccess);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(type, kRegSz);
  std::uint8_t buffer[8] = {};
  // One byte less than needed. The call must fail and replace the 7 with the full 8, so that a
  // caller can retry with enough room.
  size = 7;
  EXPECT_EQ(key.QueryValue(u"v", &type, buffer, &size), kRegistryMoreData);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(key.QueryValue(u"missing", &type, nullptr, &size), kRegistryFileNotFound);
}

TEST(RegistryFileTest, Utf16LittleEndianFileWithMark) {
  const std::u16string text =
      u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n"
      u"\"v\"=\"\u00fcber\"\r\n";
  // The mark FF FE announces UTF-16 with the low byte first, and the loop writes each unit in that
  // order regardless of the host's own byte order.
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  RegistryFile file;
  ASSERT_EQ(file.Parse(bytes), kRegistrySuccess);
  EXPECT_EQ(ReadValue(file, u"HKEY_LOCAL_MACHINE\\K", u"v").data, Utf16Z(u"\u00fcber"));
}

TEST(RegistryFileTest, LoadResults) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("regfile_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path good = dir / "good.reg";
  const std::filesystem::path bad = dir / "bad.reg";
  std::ofstream(good) << kHead << "[HKEY_LOCAL_MACHINE\\K]\n\"v\"=dword:7\n";
  // The key's closing bracket is left out on purpose, which makes the file malformed.
  std::ofstream(bad) << kHead << "[HKEY_LOCAL_MACHINE\\K\n";
  const std::string fifo = (dir / "fifo.reg").string();
  // Opening a pipe for reading normally waits for a writer, and there is none here, so Load has to
  // refuse it without blocking or the test would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  RegistryFile file;
  EXPECT_EQ(file.Load(good.c_str()), kRegistrySuccess);
  EXPECT_EQ(ReadValue(file, u"HKEY_LOCAL_MACHINE\\K", u"v").data,
            (std::vector<std::uint8_t>{7, 0, 0, 0}));
  EXPECT_EQ(file.Load(bad.c_str()), kRegistryBadDatabase);
  EXPECT_EQ(file.Load((dir / "missing.reg").c_str()), kRegistryFileNotFound);
  EXPECT_EQ(file.Load((dir / "missing" / "x.reg").c_str()), kRegistryFileNotFound);
  // A directory gives access denied, unlike the pipe, which counts as a bad database.
  EXPECT_EQ(file.Load(dir.c_str()), kRegistryAccessDenied);
  EXPECT_EQ(file.Load(fifo.c_str()), kRegistryBadDatabase);
  // Root can read files regardless of their permission bits, so the check holds only for other
  // users.
  if (::geteuid() != 0) {
    ::chmod(good.c_str(), 0);
    EXPECT_EQ(file.Load(good.c_str()), kRegistryAccessDenied);
  }
  // Deleting the unreadable file still works, because removal depends on the permissions of the
  // folder.
  std::filesystem::remove_all(dir);
}

TEST(RegistryFileTest, OversizedFileIsRefused) {
  // The list grows three characters at a time until it first passes the limit, so the text is at
  // most three bytes too long. The trailing comma is not an error in itself, as the accepted forms
  // show.
  std::string text = kHead + "[HKEY_LOCAL_MACHINE\\K]\n\"v\"=hex:";
  text.reserve(kMaxRegistryFileBytes + 16);
  while (text.size() <= kMaxRegistryFileBytes) text += "00,";
  RegistryFile file;
  EXPECT_EQ(file.Parse(text), kRegistryBadDatabase);
}

}  // namespace
}  // namespace vx::qsa::osdep
