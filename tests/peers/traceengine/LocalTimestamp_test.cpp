/*
 * Checks the text that FormatLocalTimestamp makes from an AbsTime in several time zones. The
 * result depends on the process-wide TZ setting, so each test holds a ScopedTimeZone while it
 * formats and compares the whole string.
 */
#include "peers/traceengine/LocalTimestamp.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

namespace vx::traceengine::engine {
namespace {

// Sets TZ for the test's lifetime.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // The old value is copied into a string, since the pointer from getenv may stop being valid
    // once setenv changes TZ.
    if (const char* previous = getenv("TZ")) previous_ = previous;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (previous_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", previous_.c_str(), 1);
    }
    tzset();
  }

 private:
  std::string previous_;
};

TEST(LocalTimestampTest, IsIso8601LocalTimeWithOffsetAndMilliseconds) {
  // 2026-12-22 15:47:02 UTC, and three quarters of a second (truncated to 750 ms).
  const vx::qsa::osdep::AbsTime time{0xC000000000000000u,
                                     1797954422 + vx::qsa::osdep::kSecondsFrom1904To1970};
  struct Case {
    const char* zone;
    const char* expected;
  };
  // POSIX zone strings count westward, so IST-5:30 lies east of UTC: 15:47 plus 5:30 gives 21:17.
  for (const Case c : {Case{"UTC0", "2026-12-22T15:47:02.750+00:00"},
                       Case{"IST-5:30", "2026-12-22T21:17:02.750+05:30"},
                       Case{"EST5", "2026-12-22T10:47:02.750-05:00"}}) {
    const ScopedTimeZone zone(c.zone);
    EXPECT_EQ(FormatLocalTimestamp(time), c.expected) << c.zone;
  }
}

TEST(LocalTimestampTest, FractionsAreTruncatedAndTheEpochIsRendered) {
  const ScopedTimeZone zone("UTC0");
  // The largest fraction gives .999; rounding would carry into the next second.
  EXPECT_EQ(FormatLocalTimestamp({0xFFFFFFFFFFFFFFFFu, 0}), "1904-01-01T00:00:00.999+00:00");
  EXPECT_EQ(FormatLocalTimestamp(vx::qsa::osdep::kAbsTimeMin), "0000-00-00T00:00:00.000+00:00");
}

}  // namespace
}  // namespace vx::traceengine::engine
