// ReleaseAssert: reports a condition the code does not expect but survives, in shipped builds.
//
// What a report does is read from the registry at every call ("ShowReleaseAsserts" of
// "Common\QSA Shared"): 0 or missing, nothing; 1, a notice headed "Unexpected Program
// Condition!" on standard error, written by a thread of its own that the caller waits for;
// 2, a row in the program's internal event log, <maker's app data>/QSA/Error Logs/<program>.html,
// with "ReleaseAssertLogFileSize" rows (default 1000, at most 99999), read when the log is
// first opened in the process. It never throws and always returns. Any thread; the log is
// written under a process-wide lock.
#pragma once

#include <cstdint>

namespace vx::qsa::osdep {

inline constexpr std::uint32_t kReleaseAssertsNone = 0;
inline constexpr std::uint32_t kReleaseAssertsNotice = 1;
inline constexpr std::uint32_t kReleaseAssertsEventLog = 2;
inline constexpr std::uint32_t kDefaultReleaseAssertLogFileSize = 1000;
// The priority of release assertions in the event log.
inline constexpr std::uint32_t kReleaseAssertPriority = 1000;

// `condition` is accepted and not used; `source_file` and `line` name the place of the check.
void ReleaseAssert(const char* condition, const char* message, const char* source_file,
                   std::uint32_t line) noexcept;

}  // namespace vx::qsa::osdep
