// ISO 8601 local timestamps for the engine's output lines.
#pragma once

#include <string>

#include "qsa/osdep/AbsTime.h"

namespace vx::traceengine::engine {

// "YYYY-MM-DDTHH:MM:SS.mmm+hh:mm" in the process's local time zone, milliseconds truncated.
// A time that the platform cannot break down gives "0000-00-00T00:00:00.000+00:00".
std::string FormatLocalTimestamp(const vx::qsa::osdep::AbsTime& time);

}  // namespace vx::traceengine::engine
