#include "peers/traceengine/ModuleFolder.h"

#include <dlfcn.h>

namespace vx::traceengine::engine {

std::string GetModuleFolder() {
  Dl_info info{};
  // Any address inside this library names it; the function itself will do.
  if (dladdr(reinterpret_cast<void*>(&GetModuleFolder), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  const std::string path = info.dli_fname;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace vx::traceengine::engine
