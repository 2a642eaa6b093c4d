// Where the engine library lies on disk.
#pragma once

#include <string>

namespace vx::traceengine::engine {

// The folder of the file that this code was loaded from, without a trailing '/'; empty when
// the platform cannot tell.
std::string GetModuleFolder();

}  // namespace vx::traceengine::engine
