/*
 * Runs RegKey against a registry file that the fixture writes into a temporary folder. A key is
 * opened by its name below Software\Vextron, then read as strings or dwords. Failing calls go
 * through Catch, which flattens the exception into an Outcome whose kind, code, file and line can
 * be compared with a table row. The file has to be in its intended state before a key is
 * constructed, since opening is the step that reads it.
 */
#include "qsa/osdep/RegKey.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "qsa/Exception.h"
#include "qsa/osdep/OSError.h"
#include "tests/qsa/osdep/OsdepTestSupport.h"

namespace vx::qsa::osdep {
namespace {

using testing::ScopedRegistry;
using testing::TempDir;
using vx::qsa::TaskMemWString;
using vx::qsa::exception::Exception;
using vx::qsa::exception::InvalidOperation;

// What an operation threw: class kind, native code (WinError), file and line.
struct Outcome {
  std::string kind;
  std::int32_t native = 0;
  std::string file;
  std::int32_t line = 0;
};

// Runs the action and reports what came out of it, with kind "none" when nothing was thrown.
// Handlers are tried in order, so the general Exception stands last; placed first, it would take
// the classes derived from it and lose the native code.
Outcome Catch(const std::function<void()>& action) {
  try {
    action();
  } catch (const WinError& e) {
    return {"WinError", e.GetNativeErrorCode(), e.GetSourceFile(), e.GetSourceLine()};
  } catch (const InvalidOperation& e) {
    return {"InvalidOperation", 0, e.GetSourceFile(), e.GetSourceLine()};
  } catch (const Exception& e) {
    // Building a std::string from a null pointer is undefined, so a missing file name becomes an
    // empty string.
    return {"Exception", 0, e.GetSourceFile() ? e.GetSourceFile() : "", e.GetSourceLine()};
  }
  return {"none", 0, "", 0};
}

class RegKeyTest : public ::testing::Test {
 protected:
  RegKeyTest() : registry_(dir_) {
    // The hex forms store raw bytes under a chosen type, which allows values that quoted text
    // cannot express: "Seven" has an odd byte count, "Unterminated" lacks the closing null, and
    // "Embedded" has a null in the middle.
    registry_.Write(
        "[HKEY_LOCAL_MACHINE\\Software\\Vextron\\Test]\r\n"
        "\"Text\"=\"C:/dir\"\r\n"
        "\"Embedded\"=hex(1):61,00,62,00,63,00,00,00,64,00,65,00,66,00,00,00\r\n"
        "\"Expand\"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,2f,00,78,00,00,00\r\n"
        "\"Empty\"=\"\"\r\n"
        "\"EmptyBytes\"=hex(1):\r\n"
        "\"TwoBytes\"=hex(1):00,00\r\n"
        "\"Seven\"=hex(1):61,00,62,00,63,00,64\r\n"
        "\"Unterminated\"=hex(1):78,00,79,00\r\n"
        "\"Number\"=dword:0000002a\r\n"
        "\"Big\"=dword:ffffffff\r\n"
        "\"Quad\"=hex(b):01,00,00,00,00,00,00,00\r\n"
        "\"Bin4\"=hex:01,02,03,04\r\n"
        "\"Multi\"=hex(7):61,00,00,00,00,00\r\n"
        "\"DwordAsBytes\"=hex(4):07,00,00,00\r\n");
  }

  // Declared before registry_, which is constructed from it. Members are initialised in
  // declaration order and destroyed in reverse, so the folder object also outlives the registry
  // object.
  TempDir dir_;
  ScopedRegistry registry_;
};

TEST_F(RegKeyTest, ReadString) {
  struct Case {
    const char16_t* name;
    const char16_t* text;  // null: the read throws
    Outcome thrown;
  };
  // Text ends at the first null, so "Embedded" yields "abc". The seventh byte of "Seven" is half a
  // character and is dropped, which also gives "abc", and "Unterminated" is read to its end as
  // "xy". Expandable text is returned unexpanded. Numbers, binary data and multi-strings are
  // refused by type, while a missing name is a WinError with code 2.
  const std::vector<Case> cases = {
      {u"Text", u"C:/dir", {}},
      {u"TEXT", u"C:/dir", {}},
      {u"Embedded", u"abc", {}},
      {u"Expand", u"%TEMP%/x", {}},
      {u"Empty", u"", {}},
      {u"EmptyBytes", u"", {}},
      {u"TwoBytes", u"", {}},
      {u"Seven", u"abc", {}},
      {u"Unterminated", u"xy", {}},
      {u"Number", nullptr, {"InvalidOperation", 0, "vx/qsa/osdep/RegKey", 330}},
      {u"Bin4", nullptr, {"InvalidOperation", 0, "vx/qsa/osdep/RegKey", 330}},
      {u"Multi", nullptr, {"InvalidOperation", 0, "vx/qsa/osdep/RegKey", 330}},
      {u"Missing", nullptr, {"WinError", 2, "vx/qsa/osdep/RegKey", 336}},
  };
  const RegKey key(u"Test");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::u16string(c.name).size());
    if (c.text != nullptr) {
      EXPECT_EQ(key.ReadString(c.name).View(), std::u16string_view(c.text));
      // Rows with a text have no outcome to compare.
      continue;
    }
    const Outcome got = Catch([&] { key.ReadString(c.name); });
    EXPECT_EQ(got.kind, c.thrown.kind);
    EXPECT_EQ(got.native, c.thrown.native);
    EXPECT_EQ(got.file, c.thrown.file);
    EXPECT_EQ(got.line, c.thrown.line);
  }
}

TEST_F(RegKeyTest, ReadDword) {
  // The lower-case name opens the same key, as key names ignore case.
  const RegKey key(u"test");
  EXPECT_EQ(key.ReadDword(u"Number"), 42u);
  EXPECT_EQ(key.ReadDword(u"number"), 42u);
  EXPECT_EQ(key.ReadDword(u"Big"), 0xFFFFFFFFu);
  // hex(4) is the dword type written as bytes, lowest first, so 07,00,00,00 reads as 7.
  EXPECT_EQ(key.ReadDword(u"DwordAsBytes"), 7u);
  struct Case {
    const char16_t* name;
    Outcome thrown;
  };
  // "Quad" with 8 bytes and "Text" with 14 do not fit in a dword and fail at 421. "Bin4" has
  // exactly four bytes but the wrong type, so it gets past the size and fails at 415.
  const std::vector<Case> cases = {
      {u"Quad", {"InvalidOperation", 0, "vx/qsa/osdep/RegKey", 421}},
      {u"Text", {"InvalidOperation", 0, "vx/qsa/osdep/RegKey", 421}},
      {u"Bin4", {"InvalidOperation", 0, "vx/qsa/osdep/RegKey", 415}},
      {u"Missing", {"WinError", 2, "vx/qsa/osdep/RegKey", 424}},
  };
  for (const Case& c : cases) {
    const Outcome got = Catch([&] { key.ReadDword(c.name); });
    EXPECT_EQ(got.kind, c.thrown.kind);
    EXPECT_EQ(got.native, c.thrown.native);
    EXPECT_EQ(got.line, c.thrown.line);
  }
}

TEST_F(RegKeyTest, OpenFailuresCarryTheirCodeAtLine190) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    const char16_t* sub_key;
    std::int32_t code;
  };
  // The rows share one fixture and run in order, each changing the file left by the row before.
  // The first two need the original file, so they must precede the removal. Code 2 stands for
  // something not found, 1009 for a file that does not parse, and 5 for a directory in place of
  // the file.
  const std::vector<Case> cases = {
      {"missing key", [] {}, u"Nowhere", 2},
      {"empty component", [] {}, u"\\Test", 2},
      {"missing file", [this] { std::remove(registry_.file().c_str()); }, u"Test", 2},
      {"malformed file", [this] { registry_.WriteRaw("not a registry\n"); }, u"Test", 1009},
      {"truncated file",
       [this] { registry_.WriteRaw("Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACH"); },
       u"Test", 1009},
      {"directory",
       [this] {
         // The file has to go first, because a directory cannot be created under a name that a
         // file still holds.
         std::filesystem::remove(registry_.file());
         std::filesystem::create_directory(registry_.file());
       },
       u"Test", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    // The constructor does the opening, so building the key is enough to provoke the error.
    const Outcome got = Catch([&] { RegKey key(c.sub_key); });
    EXPECT_EQ(got.kind, "WinError");
    EXPECT_EQ(got.native, c.code);
    EXPECT_EQ(got.file, "vx/qsa/osdep/RegKey");
    EXPECT_EQ(got.line, 190);
  }
}

TEST_F(RegKeyTest, EveryOpenReadsTheFileAgain) {
  const RegKey before(u"Test");
  // "Number" goes from 0x2a, which is 42, to 5, so the two reads below show which version of the
  // file each key holds.
  registry_.Write("[HKEY_LOCAL_MACHINE\\Software\\Vextron\\Test]\r\n\"Number\"=dword:5\r\n");
  EXPECT_EQ(before.ReadDword(u"Number"), 42u);  // an open key keeps what it read
  EXPECT_EQ(RegKey(u"Test").ReadDword(u"Number"), 5u);
}

}  // namespace
}  // namespace vx::qsa::osdep
