// Reading a component's trace configuration file.
#pragma once

#include <memory>

#include "qsa/TaskMemString.h"
#include "traceengine/TraceEngineInterfaces.h"
#include "traceengine/internal/TraceTag.h"

namespace vx::traceengine {

struct TraceConfiguration {
  // The engine's answer: lines carry the name of their tag.
  bool include_tag_names = true;
  // Never null; empty (every level off) when the file could not be opened.
  std::unique_ptr<TraceLevelTable> levels;
};

// Asks `engine` whether lines carry tag names and where the configuration folder is, and reads
// "<component_name>.cfg" from there (see TraceConfigurationLine.h for its lines).
TraceConfiguration ReadTraceConfiguration(ITraceEngine2& engine,
                                          const vx::qsa::TaskMemString& component_name);

}  // namespace vx::traceengine
