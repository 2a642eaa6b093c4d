/*
 * Finds libwebhost and binds its two entry points at run time. LibraryCandidates lists the paths
 * in order of preference, and Load keeps the first that opens and has both exports.
 */
#include "host/WebhostLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace webhost {

void WebhostLibrary::Closer::operator()(void* handle) const {
  dlclose(handle);
}

std::optional<WebhostLibrary> WebhostLibrary::Load(const std::vector<std::string>& candidates,
                                                   std::string* error) {
  // Collects one line for each rejected candidate. The text can be non-empty even on success, so
  // judge by the returned value.
  error->clear();
  for (const std::string& path : candidates) {
    // RTLD_NOW makes unresolved functions fail here, where the next candidate can still be tried,
    // not at a later call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      *error += "\n  " + std::string(dlerror());
      continue;
    }
    auto getServer = reinterpret_cast<GetServerFn>(dlsym(handle, "GetIWebServer"));
    auto provision =
        reinterpret_cast<ProvisionFn>(dlsym(handle, "createDefaultSelfSignedCertificateIfNeeded"));
    if (getServer == nullptr || provision == nullptr) {
      *error += "\n  " + path + ": not libwebhost (an export is missing)";
      dlclose(handle);
      continue;
    }
    return WebhostLibrary(handle, path, getServer, provision);
  }
  return std::nullopt;
}

std::string ProgramDirectory() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

std::vector<std::string> LibraryCandidates(const std::optional<std::string>& explicitPath) {
  // An explicit path, like the variable below, is the sole candidate: if it fails, nothing else is
  // tried.
  if (explicitPath) return {*explicitPath};
  if (const char* env = std::getenv("WEBHOST_LIBRARY"); env != nullptr && *env != '\0') {
    return {env};
  }
  const std::string dir = ProgramDirectory();
  std::vector<std::string> candidates;
  for (const char* relative : {WEBHOST_LIBRARY_RELATIVE_PATHS}) {
    const auto path = std::filesystem::path(dir) / relative;
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) candidates.push_back(path.lexically_normal().string());
  }
  // A name without a slash makes dlopen search the system's library paths.
  candidates.emplace_back("libwebhost.so");
  return candidates;
}

}  // namespace webhost
