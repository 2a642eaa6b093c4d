#pragma once
// curl as a test's client: what it saw of one run.

#include <string>

namespace appweb::testing {

struct CurlResult {
  int status = 0;
  std::string body;
  std::string version;  // the HTTP version it spoke: "1.1", "2"
};

// Runs curl with `arguments` (written by the tests, no shell quoting needed beyond what they
// use) and returns the status, the body and the protocol version of the last answer.
CurlResult Curl(const std::string& arguments);

// True when curl is on the PATH.
bool HaveCurl();

}  // namespace appweb::testing
