/*
 * Pins the exact mapping from code page names to numbers, and the error, with its source position,
 * for anything else. Matching is exact: other case, a blank or an extra digit is refused.
 */
#include "qsa/osdep/CodePage.h"

#include <gtest/gtest.h>

#include "qsa/Exception.h"

namespace vx::qsa::osdep {
namespace {

TEST(CodePageTest, KnownNames) {
  EXPECT_EQ(GetCodePageID(""), 0u);
  EXPECT_EQ(GetCodePageID("US-ASCII"), 20127u);
  EXPECT_EQ(GetCodePageID("cp932"), 932u);
}

TEST(CodePageTest, OtherNamesAreInvalidLocales) {
  for (const char* name :
       {"CP932", "us-ascii", "UTF-8", " ", "cp9320", static_cast<const char*>(nullptr)}) {
    // The trace message needs a real string, so null is replaced first.
    SCOPED_TRACE(name == nullptr ? "(null)" : name);
    try {
      GetCodePageID(name);
      ADD_FAILURE() << "no exception";
    } catch (const exception::InvalidLocale& e) {
      EXPECT_STREQ(e.GetSourceFile(), "vx/qsa/osdep/_GetCodePageID");
      EXPECT_EQ(e.GetSourceLine(), 58);
      EXPECT_STREQ(e.what(), "Invalid locale");
    }
  }
}

}  // namespace
}  // namespace vx::qsa::osdep
