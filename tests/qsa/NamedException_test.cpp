/*
 * Checks exceptions whose message is a fixed prefix followed by a UTF-16 name, read back as narrow
 * text through what(). It also covers catching by base class and the lifetime of the message.
 */
#include "qsa/NamedException.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vx::qsa::exception {
namespace {

TEST(NamedExceptionTest, NamedMessages) {
  AccessDenied denied(u"C:\\secret");
  EXPECT_STREQ(denied.what(), "Access denied: C:\\secret");
  EXPECT_EQ(static_cast<std::uint32_t>(denied.GetErrorCode()), 0x8ABC7019u);

  NotFound2 missing(u"registry value");
  EXPECT_STREQ(missing.what(), "Not found: registry value");
  EXPECT_EQ(static_cast<std::uint32_t>(missing.GetErrorCode()), 0x8ABC700Au);

  // Non-ASCII names reach the message in the ANSI code page (UTF-8 here).
  EXPECT_STREQ(NotFound2(u"caf\u00e9 \U0001F600").what(),
               "Not found: caf\xc3\xa9 \xf0\x9f\x98\x80");
  // A null name counts as an empty one and leaves just the prefix.
  EXPECT_STREQ(AccessDenied(nullptr).what(), "Access denied: ");
}

TEST(NamedExceptionTest, NotFoundHandlerCatchesNotFound2) {
  try {
    Throw(NotFound2(u"key"), "vx/qsa/test/Thrower", 7);
  } catch (const NotFound& e) {
    // The handler names the base class, yet the text with the name must come through.
    EXPECT_STREQ(e.what(), "Not found: key");
    EXPECT_EQ(e.GetSourceLine(), 7);
  }
}

TEST(NamedExceptionTest, CopyOwnsItsMessage) {
  const char* original_text = nullptr;
  std::string copied_text;
  AccessDenied* copy = nullptr;
  {
    AccessDenied original(u"name");
    original.SetSource("vx/qsa/test/Thrower", 3);
    original_text = original.what();
    // The copy outlives the original, whose message goes at the end of this block; a copy sharing
    // that pointer would be left with dead text.
    copy = new AccessDenied(original);
  }
  EXPECT_NE(copy->what(), original_text);
  EXPECT_STREQ(copy->what(), "Access denied: name");
  EXPECT_EQ(copy->GetSourceLine(), 3);
  EXPECT_STREQ(copy->GetSourceFile(), "vx/qsa/test/Thrower");
  delete copy;
}

}  // namespace
}  // namespace vx::qsa::exception
