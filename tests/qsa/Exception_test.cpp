/*
 * Checks the exception classes: their fixed or composed messages, their error codes and the source
 * position that Throw adds. Fixed texts are tested from a table through the base class; the others
 * are built, thrown or copied one at a time. Handlers for base classes show that a thrown object
 * keeps its class and can still be caught more generally.
 */
#include "qsa/Exception.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vx::qsa::exception {
namespace {

struct FixedCase {
  const char* name;
  // A function instead of an object, so that one table can cover exceptions of different classes.
  const Exception& (*make)();
  const char* text;
  std::uint32_t code;
};

template <typename E>
const Exception& Make() {
  // The static object outlives the call, so the returned base reference stays valid.
  static const E e;
  return e;
}

TEST(ExceptionTest, FixedTextsAndCodes) {
  const FixedCase cases[] = {
      {"Exception", &Make<Exception>, "unspecified exception", 0xFFFFFFFFu},
      {"InvalidArgument", &Make<InvalidArgument>, "Invalid argument(s)", 0x8ABC700Fu},
      {"ObjectAlreadyExists", &Make<ObjectAlreadyExists>, "Object already exists", 0x8ABC7009u},
      {"OutOfRange", &Make<OutOfRange>, "Out of range", 0x8ABC7007u},
      {"InvalidOperation", &Make<InvalidOperation>, "Invalid operation", 0x8ABC700Eu},
      {"UnableToConvert", &Make<UnableToConvert>, "Unable to convert.", 0x8ABC7034u},
      {"InvalidLocale", &Make<InvalidLocale>, "Invalid locale", 0x8ABC7024u},
      {"NotFound", &Make<NotFound>, "Not found", 0x8ABC700Au},
  };
  for (const FixedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Exception& e = c.make();
    EXPECT_STREQ(e.what(), c.text);
    // The cast compares the code as 32 unsigned bits, the form used in the table.
    EXPECT_EQ(static_cast<std::uint32_t>(e.GetErrorCode()), c.code);
    EXPECT_EQ(e.GetSourceLine(), 0);
    EXPECT_EQ(e.GetSourceFile(), nullptr);
  }
}

TEST(ExceptionTest, ThrowSetsFileAndLineAndKeepsTheClass) {
  constexpr char kFile[] = "vx/qsa/test/Thrower";
  try {
    Throw(InvalidArgument(), kFile, 25);
    FAIL() << "Throw returned";
  } catch (const InvalidArgument& e) {
    // EXPECT_EQ compares addresses here, so the exception keeps the caller's pointer and not a
    // copy; the file name has to outlive it.
    EXPECT_EQ(e.GetSourceFile(), kFile);
    EXPECT_EQ(e.GetSourceLine(), 25);
    EXPECT_STREQ(e.what(), "Invalid argument(s)");
  }
}

TEST(ExceptionTest, OutOfRangeIsCaughtAsExceptionAndStdException) {
  EXPECT_THROW(Throw(OutOfRange(), "f", 1), Exception);
  EXPECT_THROW(Throw(OutOfRange(), "f", 1), std::exception);
  try {
    Throw(OutOfRange(), "vx/qsa/SafeInteger", 125);
  } catch (const Exception& e) {
    EXPECT_EQ(static_cast<std::uint32_t>(e.GetErrorCode()), 0x8ABC7007u);
    EXPECT_STREQ(e.GetSourceFile(), "vx/qsa/SafeInteger");
    EXPECT_EQ(e.GetSourceLine(), 125);
  }
}

TEST(ExceptionTest, NamedMessages) {
  AccessDenied denied(u"C:\\secret");
  EXPECT_STREQ(denied.what(), "Access denied: C:\\secret");
  EXPECT_EQ(static_cast<std::uint32_t>(denied.GetErrorCode()), 0x8ABC7019u);

  NotFound2 missing(u"registry value");
  EXPECT_STREQ(missing.what(), "Not found: registry value");
  EXPECT_EQ(static_cast<std::uint32_t>(missing.GetErrorCode()), 0x8ABC700Au);

  // Non-ASCII names reach the message in the ANSI code page (UTF-8 here).
  EXPECT_STREQ(NotFound2(u"caf\u00e9 \U0001F600").what(),
               "Not found: caf\xc3\xa9 \xf0\x9f\x98\x80");
  // A null name adds nothing to the prefix.
  EXPECT_STREQ(AccessDenied(nullptr).what(), "Access denied: ");
}

TEST(ExceptionTest, NotFoundHandlerCatchesNotFound2) {
  try {
    // NotFound2 derives from NotFound, and the handler by reference still sees its composed
    // message.
    Throw(NotFound2(u"key"), "vx/qsa/test/Thrower", 7);
  } catch (const NotFound& e) {
    EXPECT_STREQ(e.what(), "Not found: key");
    EXPECT_EQ(e.GetSourceLine(), 7);
  }
}

TEST(ExceptionTest, CopyOwnsItsMessage) {
  const char* original_text = nullptr;
  std::string copied_text;
  AccessDenied* copy = nullptr;
  {
    // The original dies at the end of this scope, so a copy that shared its message would be left
    // with freed text.
    AccessDenied original(u"name");
    original.SetSource("vx/qsa/test/Thrower", 3);
    original_text = original.what();
    copy = new AccessDenied(original);
  }
  // Only the addresses are compared; the text behind original_text is gone.
  EXPECT_NE(copy->what(), original_text);
  EXPECT_STREQ(copy->what(), "Access denied: name");
  EXPECT_EQ(copy->GetSourceLine(), 3);
  EXPECT_STREQ(copy->GetSourceFile(), "vx/qsa/test/Thrower");
  delete copy;
}

}  // namespace
}  // namespace vx::qsa::exception
