// A host written against libwebhost/libwebhost.h alone, loading the library at run time.
#include "libwebhost/libwebhost.h"

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <string>
#include <vector>

#include "webserver/IConfigurationReader.h"

#include "tests/support/AllowedCpus.h"
#include "tests/webserver/support/WebServerTestSupport.h"

namespace {

using vx::webserver::IConfigurationReader;
using vx::webserver::IServerDescriptionSink;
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

// What a reader tells, as one line per item.
class RecordingSink final : public IServerDescriptionSink {
 public:
  void Name(const char* name) override { told.push_back(std::string("name ") + name); }
  void Endpoint(const char* address, int32_t port, bool secure) override {
    told.push_back(std::string(secure ? "https " : "http ") + address + ":" + std::to_string(port));
  }
  std::vector<std::string> told;
};

class LoadedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = dlopen(WEBHOST_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    getServer_ = reinterpret_cast<GetIWebServerFunction>(dlsym(library_, "GetIWebServer"));
    ASSERT_NE(getServer_, nullptr);
  }
  // Stays loaded: see LoadsServesAndUnloadsLeavingNoThread.
  IWebServer* NewServer() { return getServer_(); }

  TempDir dir_;

 private:
  void* library_ = nullptr;
  GetIWebServerFunction getServer_ = nullptr;
};

TEST_F(LoadedLibrary, ChecksManyFilesInOneRuntimeWithoutWorkers) {
  IWebServer* server = NewServer();
  auto* reader = dynamic_cast<IConfigurationReader*>(server);
  ASSERT_NE(reader, nullptr) << "every server object reads configuration too";
  const uint16_t port = UnusedPort();
  for (int i = 0; i < 20; ++i) {
    const std::string file = "good" + std::to_string(i) + ".conf";
    WriteFile(dir_ / file, "VX.ServerName \"Checked\"\nListen 127.0.0.1:" + std::to_string(port) +
                               "\nListen 8443\nDocuments .\n");
    RecordingSink sink;
    ASSERT_EQ(reader->Check(dir_.path().c_str(), (dir_ / file).c_str(), &sink), 0) << file;
    EXPECT_EQ(sink.told,
              (std::vector<std::string>{"name Checked", "http 127.0.0.1:" + std::to_string(port),
                                        "http :8443"}));
  }
  EXPECT_EQ(RuntimeThreads(), 1) << "the runtime thread alone: a check starts no worker";
  EXPECT_EQ(HttpGet(port, "/").status, 0) << "a check listens nowhere";

  WriteFile(dir_ / "bad.conf", "Documents .\nNoSuchDirective here\n");
  RecordingSink told;
  EXPECT_EQ(reader->Check(dir_.path().c_str(), (dir_ / "bad.conf").c_str(), &told), -1);
  EXPECT_TRUE(told.told.empty());
  EXPECT_EQ(reader->Check(dir_.path().c_str(), (dir_ / "missing.conf").c_str(), &told), -1);
  EXPECT_EQ(reader->Describe(&told), -1) << "the object runs no server";
  EXPECT_EQ(server->Release(), 0);
  EXPECT_EQ(RuntimeThreads(), 0);
}

// A check reads into an instance of its own: the name of a running server is no conflict, and
// the running server is left as it was.
TEST_F(LoadedLibrary, DescribesARunningServerAndChecksItsFileBeside) {
  const uint16_t port = UnusedPort();
  WriteFile(dir_ / "index.html", "running");
  WriteFile(dir_ / "server.conf", "VX.ServerName \"Running\"\nListen 127.0.0.1:" +
                                      std::to_string(port) + "\nDocuments .\n");
  IWebServer* server = NewServer();
  ASSERT_EQ(server->Start(dir_.path().c_str(), (dir_ / "server.conf").c_str(), 0), 0);
  auto* reader = dynamic_cast<IConfigurationReader*>(server);
  ASSERT_NE(reader, nullptr);
  const std::vector<std::string> expected{"name Running", "http 127.0.0.1:" + std::to_string(port)};
  RecordingSink running;
  ASSERT_EQ(reader->Describe(&running), 0);
  EXPECT_EQ(running.told, expected);
  RecordingSink checked;
  ASSERT_EQ(reader->Check(dir_.path().c_str(), (dir_ / "server.conf").c_str(), &checked), 0);
  EXPECT_EQ(checked.told, expected);
  EXPECT_EQ(HttpGet(port, "/index.html").body, "running") << "still serving after the check";
  EXPECT_EQ(server->Release(), 0);
}

// As under `taskset -c 0-1`: the runtime thread inherits the host's CPUs and runs two workers
// by default, whatever the machine has.
TEST_F(LoadedLibrary, RunsTwoWorkersOnTwoCpus) {
  cpu_set_t saved;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof saved, &saved), 0);
  const cpu_set_t two = vx::testing::FirstAllowedCpus(2);
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof two, &two), 0);
  const uint16_t port = UnusedPort();
  WriteFile(dir_ / "server.conf", "Listen 127.0.0.1:" + std::to_string(port) + "\nDocuments .\n");
  IWebServer* server = NewServer();
  const int32_t started = server->Start(dir_.path().c_str(), (dir_ / "server.conf").c_str(), 0);
  pthread_setaffinity_np(pthread_self(), sizeof saved, &saved);
  ASSERT_EQ(started, 0);
  EXPECT_EQ(RuntimeThreads(), 1 + 2) << "the runtime thread and two workers";
  EXPECT_EQ(server->Release(), 0);
}

// LimitWorkers sizes the pool from its first thread: no pool of the default size comes first.
TEST_F(LoadedLibrary, LimitWorkersIsThePoolsFirstSize) {
  const uint16_t port = UnusedPort();
  WriteFile(dir_ / "server.conf",
            "LimitWorkers 3\nListen 127.0.0.1:" + std::to_string(port) + "\nDocuments .\n");
  IWebServer* server = NewServer();
  ASSERT_EQ(server->Start(dir_.path().c_str(), (dir_ / "server.conf").c_str(), 0), 0);
  EXPECT_EQ(RuntimeThreads(), 1 + 3);
  EXPECT_EQ(server->Release(), 0);
}

}  // namespace
