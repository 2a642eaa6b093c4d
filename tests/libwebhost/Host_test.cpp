// A host written against libwebhost/libwebhost.h alone, loading the library at run time.
#include "libwebhost/libwebhost.h"

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/webserver/support/WebServerTestSupport.h"

namespace {

using vx::webserver::IWebServer;
using namespace vx::webserver::testing;

// Threads named after the runtime thread (its workers inherit the name). Counting all threads
// would also count the sanitizers' own helpers.
int RuntimeThreads() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      std::string name = ReadFile("/proc/self/task/" + std::string(entry->d_name) + "/comm");
      count += name == "Appweb MPR Even\n";
    }
    closedir(tasks);
  }
  return count;
}

TEST(LibraryHost, LoadsServesAndUnloadsLeavingNoThread) {
  void* library = dlopen(WEBHOST_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto getServer = reinterpret_cast<GetIWebServerFunction>(dlsym(library, "GetIWebServer"));
  ASSERT_NE(getServer, nullptr);

  IWebServer* idle = getServer();
  EXPECT_FALSE(idle->IsRunning());
  EXPECT_EQ(idle->Release(), 0);
  EXPECT_EQ(RuntimeThreads(), 0) << "an object that never started makes no thread";

  TempDir dir;
  WriteFile(dir / "index.html", "hello from the host");
  uint16_t port = UnusedPort();
  WriteFile(dir / "server.conf", "Listen 127.0.0.1:" + std::to_string(port) + "\nDocuments \"" +
                                     dir.path() + "\"\nDirectoryIndex index.html\n");
  IWebServer* server = getServer();
  ASSERT_EQ(server->Start(dir.path().c_str(), (dir / "server.conf").c_str(), 0), 0);
  EXPECT_TRUE(server->IsRunning());
  EXPECT_GT(RuntimeThreads(), 0);
  EXPECT_EQ(server->GetPort(), port);
  HttpReply reply = HttpGet(port, "/index.html");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "hello from the host");
  EXPECT_EQ(server->Release(), 0);
  EXPECT_EQ(RuntimeThreads(), 0) << "the last Release ends the runtime thread";
  EXPECT_EQ(HttpGet(port, "/index.html").status, 0);
#ifndef WEBHOST_SANITIZED
  // The engine keeps its standard-stream log files for the life of the process; once the
  // library is unmapped LeakSanitizer counts them as lost, so sanitized runs stay loaded.
  EXPECT_EQ(dlclose(library), 0);
#endif
}

}  // namespace
