#pragma once
// The work behind IConfigurationReader, run on the runtime thread through DispatchToRuntime:
// a check of a file in an Appweb instance of its own, and the description of a running server.

#include <cstdint>
#include <string>
#include <vector>

#include "appweb/appweb.h"
#include "qsa/osdep/CriticalSection.h"

namespace vx::webserver::internal {

struct EndpointDescription {
  std::string address;
  int32_t port = 0;
  bool secure = false;
};

struct ServerDescription {
  std::string name;
  std::vector<EndpointDescription> endpoints;
};

struct CheckRecord {
  const char* configPath;
  const char* home;
  vx::qsa::osdep::CriticalSection* instanceLock;
  // The instance that checks read into, made by the first check: apart from the running
  // servers, so that a file's ServerName never meets the server it would replace.
  MaAppweb** checkInstance;
  ServerDescription* description;
};

struct DescribeRecord {
  MaServer* server;
  ServerDescription* description;
};

// REQUIRES: runs on a runtime thread (both). 0 with the description filled, or negative.
int32_t CheckWork(void* checkRecord);
int32_t DescribeWork(void* describeRecord);

}  // namespace vx::webserver::internal
