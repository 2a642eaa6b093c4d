/*
 * Drives the web server object through its IWebServer interface against a real runtime: start,
 * stop, queries, failures and the lifetime of the process-wide state behind it. Tests write a
 * configuration into a temporary folder, start objects from it, and compare the reported port with
 * the one noted for that configuration. The server list is read on the runtime thread through
 * DispatchToRuntime. All objects share one runtime and one instance count, and the last Release
 * ends the runtime, so a test must leave no object behind.
 */
#include "webserver/internal/KDAppwebInterface.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tests/webserver/support/WebServerTestSupport.h"
#include "webserver/internal/DispatchToRuntime.h"
#include "webserver/internal/Lists.h"
#include "webserver/internal/Runtime.h"

namespace vx::webserver::internal {
namespace {

using vx::qsa::osdep::CriticalSectionLock;
using vx::webserver::testing::TempDir;
using vx::webserver::testing::UnusedPort;
using vx::webserver::testing::WriteFile;

// Ends an object through Release rather than delete, because a plain delete lowers the count but
// leaves the server and the runtime in place.
struct ReleaseServer {
  void operator()(IWebServer* server) const { server->Release(); }
};
using ServerPtr = std::unique_ptr<IWebServer, ReleaseServer>;

ServerPtr NewServer() {
  return ServerPtr(new KDAppwebInterface());
}

// Must be dispatched, so that the runtime is told to stop from its own thread. The 0 shows that
// the work's result still reaches the caller.
int32_t StopRuntimeFromInside(void*) {
  mprTerminate(1, 0);
  return 0;
}

struct ServerList {
  MaServer* defaultServer = nullptr;
  std::vector<std::string> names;
};

// Runs on the runtime thread and takes the instance lock while it walks the list. The names are
// copied, so they stay valid after their servers are gone; the `defaultServer` pointer does not,
// so use it just while that server exists.
int32_t ReadServerList(void* argument) {
  auto* list = static_cast<ServerList*>(argument);
  CriticalSectionLock guard(InstanceLock());
  MaAppweb* appweb = AppwebInstance();
  if (!appweb) return -1;
  list->defaultServer = appweb->defaultServer;
  // Returning false means "not this one", so the search passes over every server and collects all
  // the names in list order.
  FindItem<MaServer>(appweb->servers, [list](MaServer* server) {
    list->names.emplace_back(server->name);
    return false;
  });
  return 0;
}

// A failed dispatch is recorded as a test failure and yields an empty list with a null default
// server.
ServerList Servers() {
  ServerList list;
  EXPECT_EQ(DispatchToRuntime(ReadServerList, &list), 0);
  return list;
}

class KDAppwebInterfaceTest : public ::testing::Test {
 protected:
  // Runs after the locals of the test body are destroyed, so objects held in a ServerPtr have been
  // released by now.
  void TearDown() override { EXPECT_EQ(CurrentInstanceCount(), 0); }

  // A configuration with one HTTP endpoint on a free port; `extra` is appended.
  std::string Config(const std::string& name, const std::string& extra = "") {
    // Each call picks a port anew. A second call with the same name overwrites both the file and
    // the entry in `ports_`, so compare with the entry after the last call.
    uint16_t port = UnusedPort();
    std::string path = dir_ / (name + ".conf");
    WriteFile(path, "Listen 127.0.0.1:" + std::to_string(port) + "\nDocuments \"" + dir_.path() +
                        "\"\n" + extra);
    ports_[name] = port;
    return path;
  }

  TempDir dir_;
  std::map<std::string, uint16_t> ports_;
};

TEST_F(KDAppwebInterfaceTest, ObjectsAreCountedFromCreationToDestruction) {
  int32_t before = CurrentInstanceCount();
  ServerPtr first = NewServer();
  ServerPtr second = NewServer();
  EXPECT_EQ(CurrentInstanceCount(), before + 2);
  EXPECT_FALSE(first->IsRunning());
  EXPECT_EQ(first->Reserved(), 0);
  first.reset();
  EXPECT_EQ(CurrentInstanceCount(), before + 1);
  // Deleting through the destructor counts down too, without touching any runtime.
  delete second.release();
  EXPECT_EQ(CurrentInstanceCount(), before);
  EXPECT_FALSE(HasRuntimeThread());
}

TEST_F(KDAppwebInterfaceTest, DestructorAloneKeepsTheServerAndTheRuntime) {
  IWebServer* server = new KDAppwebInterface();
  ASSERT_EQ(server->Start(dir_.path().c_str(), Config("a").c_str(), 0), 0);
  delete server;
  EXPECT_EQ(CurrentInstanceCount(), 0);
  EXPECT_TRUE(HasRuntimeThread());
  WriteFile(dir_ / "page.txt", "alive");
  EXPECT_EQ(vx::webserver::testing::HttpGet(ports_["a"], "/page.txt").body, "alive")
      << "the server goes on serving";
  // The delete skipped the teardown that the last Release does, so the test does it by hand, under
  // the instance lock. Clearing AppwebInstance() keeps later tests from meeting a pointer that
  // belongs to the ended runtime.
  CriticalSectionLock guard(InstanceLock());
  EndRuntime();
  AppwebInstance() = nullptr;
  EXPECT_FALSE(HasRuntimeThread());
}

TEST_F(KDAppwebInterfaceTest, StartFailsWhileNoRuntimeCanBeMadeAndRetriesLater) {
  // A runtime made by another thread blocks ours: the engine allows one per process.
  std::mutex mutex;
  std::condition_variable changed;
  // Steps of the handshake: 0 nothing yet, 1 the foreign runtime exists (-1: it could not be
  // made), 2 the test wants it gone, 3 it is gone. Both threads change `step` under `mutex`.
  int step = 0;
  std::thread foreign([&] {
    Mpr* runtime = mprCreate(0, nullptr, MPR_USER_EVENTS_THREAD);
    std::unique_lock<std::mutex> hold(mutex);
    step = runtime ? 1 : -1;
    changed.notify_all();
    changed.wait(hold, [&] { return step == 2; });
    // The runtime is destroyed without holding the mutex; step 3 is announced after that, so the
    // retry below cannot meet a half-destroyed runtime.
    hold.unlock();
    if (runtime) mprDestroy(1);
    hold.lock();
    step = 3;
    changed.notify_all();
  });
  std::unique_lock<std::mutex> hold(mutex);
  changed.wait(hold, [&] { return step != 0; });
  ASSERT_EQ(step, 1);
  ServerPtr server = NewServer();
  EXPECT_EQ(server->Start(dir_.path().c_str(), Config("a").c_str(), 0), -1);
  EXPECT_FALSE(server->IsRunning());
  EXPECT_FALSE(HasRuntimeThread()) << "no thread object is left behind";
  step = 2;
  changed.notify_all();
  changed.wait(hold, [&] { return step == 3; });
  hold.unlock();
  foreign.join();
  // The null path reuses the one from the failed attempt: Start keeps the path even when no
  // runtime can be made.
  EXPECT_EQ(server->Start(dir_.path().c_str(), nullptr, 0), 0);
  EXPECT_EQ(server->GetPort(), ports_["a"]);
}

// An object that was never started answers 0 to endpoint and port calls, setters included,
// although nothing is changed. The log operations act on the whole process and fail with -1
// instead.
TEST_F(KDAppwebInterfaceTest, WithoutServerOrRuntimeNothingIsDispatched) {
  ServerPtr server = NewServer();
  char buffer[64] = "untouched";
  bool enabled = true;
  // The null buffer gives 1, not the -1 of a missing server, so the argument is judged first.
  EXPECT_EQ(server->GetDocumentRoot(nullptr, 10), 1);
  EXPECT_EQ(server->GetDocumentRoot(buffer, sizeof buffer), -1);
  EXPECT_STREQ(buffer, "untouched");
  EXPECT_EQ(server->SetDocumentRoot("/tmp"), 0);
  EXPECT_EQ(server->GetEndpointLimit(), 0);
  EXPECT_EQ(server->SetEndpointLimit(5), 0);
  EXPECT_EQ(server->GetPort(), 0);
  EXPECT_EQ(server->SetPort(8080), 0);
  server->RegisterWithServiceLocator();
  server->UnregisterFromServiceLocator();
  EXPECT_EQ(server->Stop(), 0);
  // The process-wide log operations need a runtime.
  EXPECT_EQ(server->GetLogFile(buffer, sizeof buffer, &enabled), -1);
  // `enabled` began as true, so this shows that GetLogFile writes the flag even when it fails.
  EXPECT_FALSE(enabled);
  EXPECT_EQ(server->EnableLogging(true), -1);
  EXPECT_EQ(server->SetLogFile((dir_ / "log").c_str()), -1);
  EXPECT_FALSE(HasRuntimeThread());
}

TEST_F(KDAppwebInterfaceTest, StartRejectsNullHomeAndOverlongPathBeforeTouchingTheRuntime) {
  ServerPtr server = NewServer();
  EXPECT_EQ(server->Start(nullptr, Config("a").c_str(), 0), -1);
  // The capacity counts the terminating null, so a path of exactly that many characters is one too
  // long.
  std::string overlong(kConfigPathCapacity, 'x');
  EXPECT_EQ(server->Start(dir_.path().c_str(), overlong.c_str(), 0), -1);
  EXPECT_FALSE(server->IsRunning());
  EXPECT_FALSE(HasRuntimeThread());

  // The longest path that fits: nested folders padded to 1023 characters in all.
  std::string config = Config("a");
  std::string longPath = dir_.path();
  // Folders are nested because Linux limits one name to 255 characters. From a 30-character
  // folder, six steps of 151 lead to 936, where 936 + 200 is no longer below 1023. The file name
  // then gets 1023 - 936 - 1 = 86 characters. The margin of 200 leaves that last name between 49
  // and 199 characters.
  while (longPath.size() + 200 < kConfigPathCapacity - 1) {
    longPath += "/" + std::string(150, 'd');
  }
  vx::webserver::testing::MakeDirectory(longPath);
  longPath += "/" + std::string(kConfigPathCapacity - 1 - longPath.size() - 1, 'c');
  ASSERT_EQ(longPath.size(), static_cast<size_t>(kConfigPathCapacity - 1));
  WriteFile(longPath, vx::webserver::testing::ReadFile(config));
  EXPECT_EQ(server->Start(dir_.path().c_str(), longPath.c_str(), 0), 0);
  EXPECT_EQ(server->GetPort(), ports_["a"]);
}

// A Start on a running object reports success but changes nothing. It does not store its path
// either, which the last Start shows: the null path leads back to `first`, not to `second`.
TEST_F(KDAppwebInterfaceTest, RunningObjectIgnoresStartAndStoppedObjectReusesItsPath) {
  ServerPtr server = NewServer();
  std::string first = Config("first");
  std::string second = Config("second");
  ASSERT_EQ(server->Start(dir_.path().c_str(), first.c_str(), 0), 0);
  EXPECT_TRUE(server->IsRunning());
  EXPECT_EQ(server->Start(dir_.path().c_str(), second.c_str(), 0), 0);
  EXPECT_EQ(server->GetPort(), ports_["first"]);
  EXPECT_EQ(server->Stop(), 0);
  EXPECT_FALSE(server->IsRunning());
  EXPECT_EQ(server->GetPort(), 0);
  EXPECT_EQ(server->Stop(), 0);
  ASSERT_EQ(server->Start(dir_.path().c_str(), nullptr, 1234), 0);
  EXPECT_EQ(server->GetPort(), ports_["first"]) << "a null path means the last one given";
}

TEST_F(KDAppwebInterfaceTest, EmptyPathStartsABareServerWithoutEndpoints) {
  ServerPtr server = NewServer();
  ASSERT_EQ(server->Start(dir_.path().c_str(), "", 0), 0);
  char buffer[64];
  // The port is an unsigned 16-bit number, in which the failure value -1 reads as 65535.
  EXPECT_EQ(server->GetPort(), 65535);
  EXPECT_EQ(server->GetEndpointLimit(), -1);
  EXPECT_EQ(server->SetEndpointLimit(1), -1);
  EXPECT_EQ(server->SetPort(UnusedPort()), -1);
  EXPECT_EQ(server->GetDocumentRoot(buffer, sizeof buffer), -1);
  EXPECT_EQ(server->SetDocumentRoot("/tmp"), -1);
  ServerList list = Servers();
  EXPECT_EQ(list.names, std::vector<std::string>{"default"});
}

TEST_F(KDAppwebInterfaceTest, RuntimeThatStopsByItselfGivesTheNoRuntimeResults) {
  ServerPtr server = NewServer();
  ASSERT_EQ(server->Start(dir_.path().c_str(), Config("a").c_str(), 0), 0);
  ASSERT_EQ(DispatchToRuntime(StopRuntimeFromInside, nullptr), 0);
  // mprTerminate just begins the stop, so the test waits until the handle is cleared. Without the
  // wait, the calls below could still reach a live runtime.
  ASSERT_TRUE(vx::webserver::testing::WaitFor(
      [] {
        CriticalSectionLock guard(RuntimeLock());
        return RuntimeHandle() == nullptr;
      },
      5000));
  char buffer[64];
  bool enabled = true;
  // The object remembers that it was started; the loss of the runtime does not change that.
  EXPECT_TRUE(server->IsRunning());
  EXPECT_EQ(server->GetDocumentRoot(buffer, sizeof buffer), -1);
  EXPECT_EQ(server->SetDocumentRoot("/tmp"), -1);
  EXPECT_EQ(server->GetEndpointLimit(), kNoRuntime);
  EXPECT_EQ(server->SetEndpointLimit(1), -1);
  // 65501 differs from the 65535 of a bare server, so a caller can tell the two cases apart.
  EXPECT_EQ(server->GetPort(), 65501);
  EXPECT_EQ(server->SetPort(1), kNoRuntime);
  EXPECT_EQ(server->GetLogFile(buffer, sizeof buffer, &enabled), -1);
  EXPECT_FALSE(enabled);
  EXPECT_EQ(server->EnableLogging(false), -1);
  EXPECT_EQ(server->SetLogFile("/dev/null"), -1);

  ServerPtr other = NewServer();
  // The dead runtime still counts as existing while objects live, so a new object cannot start.
  // Both must be released before a fresh runtime is made.
  EXPECT_EQ(other->Start(dir_.path().c_str(), Config("b").c_str(), 0), -1);
  other.reset();
  server.reset();
  EXPECT_FALSE(HasRuntimeThread());

  // Everything comes back after the last release.
  ServerPtr fresh = NewServer();
  ASSERT_EQ(fresh->Start(dir_.path().c_str(), Config("c").c_str(), 0), 0);
  EXPECT_EQ(fresh->GetPort(), ports_["c"]);
}

TEST_F(KDAppwebInterfaceTest, StoppingTheDefaultServerHandsTheRoleToTheFirstRemaining) {
  ServerPtr first = NewServer();
  ServerPtr second = NewServer();
  ServerPtr third = NewServer();
  // The names must differ, since a second server of the same name fails to start. The list keeps
  // the order of the starts, and the first server gets the default role.
  ASSERT_EQ(first->Start(dir_.path().c_str(), Config("a", "VX.ServerName one\n").c_str(), 0), 0);
  ASSERT_EQ(second->Start(dir_.path().c_str(), Config("b", "VX.ServerName two\n").c_str(), 0), 0);
  ASSERT_EQ(third->Start(dir_.path().c_str(), Config("c", "VX.ServerName three\n").c_str(), 0), 0);
  ServerList list = Servers();
  ASSERT_EQ(list.names, (std::vector<std::string>{"one", "two", "three"}));
  ASSERT_NE(list.defaultServer, nullptr);
  EXPECT_STREQ(list.defaultServer->name, "one");

  first->Stop();
  list = Servers();
  EXPECT_EQ(list.names, (std::vector<std::string>{"two", "three"}));
  ASSERT_NE(list.defaultServer, nullptr);
  EXPECT_STREQ(list.defaultServer->name, "two");
  third->Stop();
  list = Servers();
  EXPECT_STREQ(list.defaultServer->name, "two") << "a non-default server leaves the role alone";
  second->Stop();
  list = Servers();
  EXPECT_TRUE(list.names.empty());
  EXPECT_EQ(list.defaultServer, nullptr);
}

TEST_F(KDAppwebInterfaceTest, FailedStartLeavesItsServerUntilStopOrRuntimeEnd) {
  // The keeper holds the instance count above zero. Without it, releasing `failing` would end the
  // runtime and take the leftover server with it.
  ServerPtr keeper = NewServer();
  ASSERT_EQ(keeper->Start(dir_.path().c_str(), "", 0), 0);
  ServerPtr failing = NewServer();
  // The name precedes the unknown directive, so the server already exists under that name when the
  // configuration fails.
  std::string broken = Config("broken", "VX.ServerName leftover\nNoSuchDirective 1\n");
  EXPECT_EQ(failing->Start(dir_.path().c_str(), broken.c_str(), 0), -1);
  EXPECT_FALSE(failing->IsRunning());
  EXPECT_EQ(Servers().names, (std::vector<std::string>{"default", "leftover"}));
  // Stop removes the failed server although the object was not running.
  failing->Stop();
  EXPECT_EQ(Servers().names, std::vector<std::string>{"default"});

  EXPECT_EQ(failing->Start(dir_.path().c_str(), broken.c_str(), 0), -1);
  failing.reset();
  EXPECT_EQ(Servers().names, (std::vector<std::string>{"default", "leftover"}))
      << "Release forgets but does not remove a server that never ran";
}

TEST_F(KDAppwebInterfaceTest, DuplicateServerNameFailsTheSecondStartUntilTheFirstStops) {
  const std::string name = "VX.ServerName \"VX System Web Server\"\n";
  ServerPtr first = NewServer();
  ServerPtr second = NewServer();
  ASSERT_EQ(first->Start(dir_.path().c_str(), Config("a", name).c_str(), 0), 0);
  EXPECT_EQ(second->Start(dir_.path().c_str(), Config("b", name).c_str(), 0), -1);
  first->Stop();
  // The failed start left a server behind, and Stop removes it. The null path below then reads the
  // configuration "b" again, whose name is free now.
  second->Stop();
  EXPECT_EQ(second->Start(dir_.path().c_str(), nullptr, 0), 0);
  EXPECT_EQ(Servers().names, std::vector<std::string>{"VX System Web Server"});
}

}  // namespace
}  // namespace vx::webserver::internal
