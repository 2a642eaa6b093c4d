// A route pattern and a request path from one input: the pattern is everything before the
// first newline, the path everything after it. Whatever the pattern, compiling either fails
// with a reason or gives a pattern whose match returns.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "appweb/model/internal/RoutePattern.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t newline = input.find('\n');
  std::string_view pattern = input.substr(0, newline);
  std::string_view path = newline == std::string_view::npos ? "" : input.substr(newline + 1);
  std::string error;
  auto compiled = appweb::RoutePattern::Compile(pattern, "fuzz:1", error);
  if (!compiled) {
    if (error.empty()) std::abort();
    return 0;
  }
  compiled->Matches(path);
  // A path the size of a long request line, built from the input's own bytes.
  std::string longPath;
  while (!path.empty() && longPath.size() < 8192) longPath += path;
  compiled->Matches(longPath);
  return 0;
}
