/*
 * Asks the registry first and falls back to the module's folder when opening the key or reading
 * the value throws a qsa exception; other exceptions reach the caller.
 */
#include "peers/traceengine/ConfigurationFolder.h"

#include "peers/traceengine/ModuleFolder.h"
#include "qsa/Exception.h"
#include "qsa/TaskMemString.h"
#include "qsa/osdep/RegKey.h"

namespace vx::traceengine::engine {

std::string FindConfigurationFolder() {
  try {
    const vx::qsa::osdep::RegKey key(u"TraceEngine");
    const vx::qsa::TaskMemString folder(key.ReadString(u"configDir"));
    return std::string(folder.View());
  } catch (const vx::qsa::exception::Exception&) {
  }
  return GetModuleFolder();
}

}  // namespace vx::traceengine::engine
