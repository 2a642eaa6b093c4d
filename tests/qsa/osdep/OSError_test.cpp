/*
 * Checks the exceptions that carry a native error code, a status derived from it and a message.
 * WinError maps Windows codes through a table, PosixError maps errno values, and OSException is
 * the base through which both kinds of handler can catch them. The tests that read errno set it
 * just before building the exception, since other library calls may change it.
 */
#include "qsa/osdep/OSError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace vx::qsa::osdep {
namespace {

TEST(OSErrorTest, WinErrorStatusTable) {
  struct Case {
    std::int32_t native;
    std::uint32_t status;
  };
  // Several native codes share one status, for example 2, 3 and 15 all give 7. The last four rows,
  // -1 among them, have no status of their own and give 42. Statuses are compared unsigned so that
  // negative ones and 0x80070005 fit one column.
  const Case cases[] = {
      {0, 0},
      {2, 7},
      {3, 7},
      {15, 7},
      {4, 11},
      {5, 0x80070005u},
      {6, 1},
      {87, 1},
      {8, 2},
      {14, 2},
      {11, 23},
      {16, 8},
      {19, 8},
      {32, 8},
      {33, 8},
      {20, 37},
      {23, static_cast<std::uint32_t>(-508)},
      {38, 4},
      {39, 9},
      {80, static_cast<std::uint32_t>(-98)},
      {1, 42},
      {234, 42},
      {1009, 42},
      {-1, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.native);
    WinError e(c.native);
    EXPECT_EQ(e.GetNativeErrorCode(), c.native);
    EXPECT_EQ(static_cast<std::uint32_t>(e.GetErrorCode()), c.status);
  }
}

TEST(OSErrorTest, WinErrorSystemTextLosesItsFullStopAndLineEnd) {
  EXPECT_STREQ(WinError(2).what(), "The system cannot find the file specified");
  EXPECT_STREQ(WinError(5).what(), "Access is denied");
  EXPECT_STREQ(WinError(87).what(), "The parameter is incorrect");
  EXPECT_STREQ(WinError(234).what(), "More data is available");
  EXPECT_STREQ(WinError(1009).what(), "The configuration registry database is corrupt");
  EXPECT_STREQ(WinError(0x7FFF0000).what(), "Unknown error");
}

TEST(OSErrorTest, WinErrorWithMessageKeepsIt) {
  // The caller's text replaces the system text, but the status still comes from code 2.
  WinError e("dlopen failed", 2);
  EXPECT_STREQ(e.what(), "dlopen failed");
  EXPECT_EQ(e.GetErrorCode(), 7);
  EXPECT_EQ(e.GetNativeErrorCode(), 2);
}

TEST(OSErrorTest, WinErrorFromErrnoUsesStrerror) {
  errno = EACCES;
  WinError current;
  EXPECT_EQ(current.GetNativeErrorCode(), EACCES);
  EXPECT_STREQ(current.what(), std::strerror(EACCES));

  // Takes the code from its argument, for functions that return an error number instead of setting
  // errno.
  WinError returned = WinError::FromErrno(EAGAIN);
  EXPECT_EQ(returned.GetNativeErrorCode(), EAGAIN);
  EXPECT_STREQ(returned.what(), std::strerror(EAGAIN));
}

TEST(OSErrorTest, PosixErrorStatusFollowsErrno) {
  errno = ENOENT;
  PosixError missing;
  EXPECT_EQ(missing.GetErrorCode(), 7);
  EXPECT_EQ(missing.GetNativeErrorCode(), ENOENT);
  EXPECT_STREQ(missing.what(), std::strerror(ENOENT));

  errno = EACCES;
  // EACCES gives the general status 42, not the 0x80070005 that WinError gives for its access
  // denied code 5.
  EXPECT_EQ(PosixError().GetErrorCode(), 42);
  errno = 0;
  EXPECT_EQ(PosixError().GetErrorCode(), 0);
}

TEST(OSErrorTest, OSExceptionDefaultsAndHierarchy) {
  OSException unknown;
  EXPECT_STREQ(unknown.what(), "Unknown error");
  EXPECT_EQ(unknown.GetNativeErrorCode(), 0);
  // Here native code 0 comes with status 42, while WinError(0) has status 0.
  EXPECT_EQ(unknown.GetErrorCode(), 42);

  try {
    // The source position is attached by Throw, and the handler for the base class still sees
    // WinError's status.
    exception::Throw(WinError(5), "vx/qsa/osdep/Test", 190);
  } catch (const OSException& e) {
    EXPECT_EQ(static_cast<std::uint32_t>(e.GetErrorCode()), 0x80070005u);
    EXPECT_EQ(e.GetSourceLine(), 190);
  }
  EXPECT_THROW(exception::Throw(WinError(2), "f", 1), exception::Exception);
  EXPECT_THROW(exception::Throw(WinError(2), "f", 1), std::exception);
}

TEST(OSErrorTest, CopyOwnsItsMessage) {
  auto* original = new OSException("first", 9);
  OSException copy(*original);
  // Deleted before the copy is read: a copy that merely shared the text's pointer would now read
  // freed memory.
  delete original;
  EXPECT_STREQ(copy.what(), "first");
  EXPECT_EQ(copy.GetNativeErrorCode(), 9);
}

}  // namespace
}  // namespace vx::qsa::osdep
