/*
 * Finds an installed Chromium by trying fixed paths in order, and builds the argument list for
 * running it headless. The program's own path is not in that list, so the caller supplies it.
 */
#include "tests/support/HeadlessChromium.h"

#include <unistd.h>

namespace vx::testing {

const char* FindChromium() {
  // The result points at a string literal, so it stays valid and must not be freed.
  for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  return nullptr;
}

std::vector<std::string> HeadlessChromiumArguments(const std::string& profileDir,
                                                   const std::vector<std::string>& extra,
                                                   const std::string& url) {
  std::vector<std::string> arguments;
  if (geteuid() == 0) arguments.push_back("--no-sandbox");
  arguments.insert(arguments.end(), {"--headless", "--disable-gpu", "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update", "--disable-sync"});
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  // The URL goes last; with no extras the list has 8 entries, or 9 as root.
  arguments.insert(arguments.end(), {"--user-data-dir=" + profileDir, url});
  return arguments;
}

}  // namespace vx::testing
