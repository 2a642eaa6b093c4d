/*
 * Runs curl through a shell and recovers the status and version from a line that curl is told to
 * print after the body.
 */
#include "tests/integration/appweb/Curl.h"

#include <cstdio>
#include <cstdlib>

namespace appweb::testing {

CurlResult Curl(const std::string& arguments) {
  std::string command =
      "curl -s -S --max-time 20 -w '\\n%{http_version} %{http_code}' " + arguments + " 2>&1";
  CurlResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  std::string output;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  ::pclose(pipe);
  // The body may hold newlines too, so the last one marks the split: "hi\n1.1 200" gives body
  // "hi", version "1.1" and status 200.
  size_t last = output.rfind('\n');
  if (last == std::string::npos) return result;
  std::string tail = output.substr(last + 1);
  size_t space = tail.find(' ');
  if (space == std::string::npos) return result;
  result.version = tail.substr(0, space);
  result.status = std::atoi(tail.c_str() + space + 1);
  result.body = output.substr(0, last);
  return result;
}

bool HaveCurl() {
  return std::system("curl --version >/dev/null 2>&1") == 0;
}

}  // namespace appweb::testing
