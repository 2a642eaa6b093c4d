/*
 * Forwards each interface call to the engine core behind the front, so the fronts hold no trace
 * state of their own.
 */
#include "peers/traceengine/EngineObjects.h"

#include <string>

namespace vx::traceengine::engine {

void TraceEngineFront::SubmitRecord(TraceRecord* record) {
  Engine().SubmitRecord(record);
}

TraceRecord* TraceEngineFront::AcquireRecord() {
  return Engine().AcquireRecord();
}

bool TraceEngineFront::IncludeTagNames() {
  return Engine().IncludeTagNames();
}

void TraceEngineFront::GetConfigurationDirectory(vx::qsa::TaskMemWString& directory) {
  // The named string keeps the characters alive while the assignment reads them through c_str().
  const std::string folder = Engine().ConfigurationDirectory();
  directory = folder.c_str();
}

void TraceEngineFront::RecordUnavailable() {
  Engine().RecordUnavailable();
}

void ConfigurationFront::Refresh() {
  Engine().Refresh();
}

}  // namespace vx::traceengine::engine
