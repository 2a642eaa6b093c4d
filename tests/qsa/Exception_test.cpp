/*
 * Pins down what a handler can see of the exception classes: the fixed text and code of each, and
 * the file and line that Throw adds. A table covers default-made objects, which have no source
 * yet; the other tests go through Throw and check that handlers still select by class.
 */
#include "qsa/Exception.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vx::qsa::exception {
namespace {

struct FixedCase {
  const char* name;
  const Exception& (*make)();
  const char* text;
  std::uint32_t code;
};

// Returns the base type so that one plain function pointer type fits every row of the table; the
// static object keeps the reference valid after the return.
template <typename E>
const Exception& Make() {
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
    // Compared as unsigned because codes such as 0x8ABC700F have the top bit set and would be
    // negative as signed 32-bit numbers.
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
    // This compares addresses, not text: the exception hands back the caller's own pointer, so the
    // file name must outlive it.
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

}  // namespace
}  // namespace vx::qsa::exception
