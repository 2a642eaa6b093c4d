/*
 * Builds a component's trace settings from two sources: the engine says whether lines carry tag
 * names and where the folder is, and the file there fills the level table. The table is allocated
 * before the file is opened, so a missing file still yields a usable result.
 */
#include "traceengine/internal/TraceConfiguration.h"

#include <cstdio>

#include "qsa/osdep/Path.h"
#include "traceengine/internal/TraceConfigurationLine.h"

namespace vx::traceengine {
namespace {

// Lets unique_ptr close the file on every way out; unique_ptr skips its deleter for null, so
// fclose never receives a failed fopen's result.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

TraceConfiguration ReadTraceConfiguration(ITraceEngine2& engine,
                                          const vx::qsa::TaskMemString& component_name) {
  // A component called "Web" reads "Web.cfg".
  const vx::qsa::TaskMemString file_name = component_name + vx::qsa::TaskMemString(".cfg");
  TraceConfiguration configuration;
  configuration.include_tag_names = engine.IncludeTagNames();
  // make_unique value-initialises the array, so all 256 entries start out null, which means off.
  configuration.levels = std::make_unique<TraceLevelTable>();

  vx::qsa::TaskMemWString folder;
  engine.GetConfigurationDirectory(folder);
  const vx::qsa::TaskMemString path =
      vx::qsa::osdep::JoinPath(vx::qsa::TaskMemString(folder), file_name);

  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.Data(), "r"));
  if (file) ReadTraceConfigurationLines(file.get(), *configuration.levels);
  return configuration;
}

}  // namespace vx::traceengine
