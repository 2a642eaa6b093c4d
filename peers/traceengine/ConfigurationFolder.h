// Where the engine keeps its settings and the trace configuration files.
#pragma once

#include <string>

namespace vx::traceengine::engine {

// The registry value "configDir" of the key "TraceEngine" when it can be read, else the folder
// that the engine library lies in. Read afresh on every call.
std::string FindConfigurationFolder();

}  // namespace vx::traceengine::engine
