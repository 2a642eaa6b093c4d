#pragma once
// Running the machine's Chromium headless, as the browser tests do.

#include <string>
#include <vector>

namespace vx::testing {

// The Chromium program, or null when none is installed.
const char* FindChromium();

// The arguments of a headless run that loads `url`: a profile of its own in `profileDir`, no
// background traffic, and `extra` (what to make of the page, such as "--dump-dom") before the
// URL. As root (where Chromium refuses its sandbox) the sandbox is off.
std::vector<std::string> HeadlessChromiumArguments(const std::string& profileDir,
                                                   const std::vector<std::string>& extra,
                                                   const std::string& url);

}  // namespace vx::testing
