// libwebhost.so as a host sees it: loaded with dlopen, driven through IWebServer only, checked
// with real HTTP requests and the runtime's log.
#include "libwebhost/libwebhost.h"

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/BoundedRun.h"
#include "tests/webserver/support/WebServerTestSupport.h"

namespace {

using vx::webserver::IWebServer;
using namespace vx::webserver::testing;

// Servers made by the library's exported factory are judged from outside: by their HTTP replies,
// by the log and by the number of runtime threads. The fixture writes a site folder and a
// configuration, starts a server from them and keeps its port in port_. The next Serving call
// overwrites port_, so tests with several servers copy it first. The runtime and its log are
// shared by the whole process, so a server whose own configuration names no log writes to the one
// already open. The runtime ends with the last running object, which is checked after each test.
GetIWebServerFunction Factory() {
  // Loaded once and kept for the life of the process, as a host would.
  static GetIWebServerFunction factory = [] {
    void* library = dlopen(WEBHOST_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    // A failed load gives a null function that stays in the static, so SetUp then fails for every
    // test of the fixture.
    if (!library) return GetIWebServerFunction{};
    return reinterpret_cast<GetIWebServerFunction>(dlsym(library, "GetIWebServer"));
  }();
  return factory;
}

// The objects belong to the library and end through Release, not delete. unique_ptr doesn't call
// its deleter on null, so the pointer needs no check here.
struct ReleaseServer {
  void operator()(IWebServer* server) const { server->Release(); }
};
using ServerPtr = std::unique_ptr<IWebServer, ReleaseServer>;

// Threads named after the runtime thread: the thread itself and the engine's workers, which
// inherit its name.
int RuntimeThreads() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      std::string name = ReadFile("/proc/self/task/" + std::string(entry->d_name) + "/comm");
      // The kernel keeps at most 15 characters of a thread name and ends the comm file with a
      // newline. "Appweb MPR Even" is exactly 15 characters long, so a longer name that begins
      // this way would match too.
      count += name == "Appweb MPR Even\n";
    }
    closedir(tasks);
  }
  return count;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class WebServerIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Factory(), nullptr) << dlerror();
    WriteFile(log_, "");
  }
  // Locals of the test body are already destroyed when this runs, so their ServerPtrs have
  // released their servers and any thread still counted comes from an object that wasn't released.
  void TearDown() override { EXPECT_EQ(RuntimeThreads(), 0) << "a test left an object behind"; }

  ServerPtr NewServer() { return ServerPtr(Factory()()); }

  // A site folder holding one file whose text names the site.
  std::string Site(const std::string& name) {
    std::string folder = dir_ / name;
    MakeDirectory(folder);
    WriteFile(folder + "/page.txt", "site " + name);
    return folder;
  }

  // A configuration logging to log_ with one HTTP endpoint on a port of the kernel's choice.
  std::string Config(const std::string& name, const std::string& body) {
    std::string path = dir_ / (name + ".conf");
    WriteFile(path, "ErrorLog \"" + log_ + "\" level=3\nListen 127.0.0.1:0\n" + body);
    return path;
  }

  // A started server; port_ is the port it listens on.
  ServerPtr Serving(const std::string& name, const std::string& body = "") {
    ServerPtr server = NewServer();
    std::string documents = Site(name);
    // This has to be EXPECT, because the ASSERT macros return without a value and don't compile in
    // a function that returns one. A failed start is therefore reported here, yet the test goes on
    // with the server it gets.
    EXPECT_EQ(server->Start(dir_.path().c_str(),
                            Config(name, "Documents \"" + documents + "\"\n" + body).c_str(), 0),
              0);
    port_ = server->GetPort();
    return server;
  }

  std::string Log() const { return ReadFile(log_); }

  TempDir dir_;
  // log_ is built from dir_, so it has to stay declared after it.
  std::string log_ = dir_ / "server.log";
  uint16_t port_ = 0;
};

TEST_F(WebServerIntegration, TwoObjectsShareOneRuntimeThatEndsWithTheLastRelease) {
  // An object that was created but never started must not leave a runtime behind when it is
  // released.
  IWebServer* unstarted = Factory()();
  unstarted->Release();
  EXPECT_EQ(RuntimeThreads(), 0);

  ServerPtr first = Serving("one");
  uint16_t firstPort = port_;
  // The number of threads depends on the engine, so the first server's count serves as the
  // reference for the later ones.
  int threads = RuntimeThreads();
  EXPECT_GT(threads, 0);
  ServerPtr second = Serving("two");
  uint16_t secondPort = port_;
  EXPECT_EQ(RuntimeThreads(), threads) << "the second server uses the same runtime";
  EXPECT_EQ(HttpGet(firstPort, "/page.txt").body, "site one");
  EXPECT_EQ(HttpGet(secondPort, "/page.txt").body, "site two");

  first.reset();
  // Status 0 is what HttpGet gives when no HTTP reply came, here because nothing listens on the
  // port any more.
  EXPECT_EQ(HttpGet(firstPort, "/page.txt").status, 0);
  EXPECT_EQ(HttpGet(secondPort, "/page.txt").body, "site two") << "the other server goes on";
  EXPECT_EQ(RuntimeThreads(), threads);
  second.reset();
  EXPECT_EQ(RuntimeThreads(), 0);
  EXPECT_EQ(HttpGet(secondPort, "/page.txt").status, 0);

  // Everything comes back as in a fresh process.
  ServerPtr third = Serving("three");
  EXPECT_EQ(RuntimeThreads(), threads);
  EXPECT_EQ(HttpGet(port_, "/page.txt").body, "site three");
  bool enabled = false;
  char path[1024];
  EXPECT_EQ(third->GetLogFile(path, sizeof path, &enabled), 0);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(path, log_);
}

TEST_F(WebServerIntegration, DuplicateServerNameFailsTheSecondStartWithTheDirectiveError) {
  ServerPtr first = Serving("one", "VX.ServerName \"VX Application Web Server\"\n");
  ServerPtr second = NewServer();
  std::string config = Config("two", "VX.ServerName \"VX Application Web Server\"\n");
  EXPECT_EQ(second->Start(dir_.path().c_str(), config.c_str(), 0), -1);
  EXPECT_FALSE(second->IsRunning());
  std::string log = Log();
  EXPECT_TRUE(Contains(log,
                       "Server named \"VX Application Web Server\" already exists in this Appweb "
                       "instance"))
      << log;
  EXPECT_TRUE(Contains(log, "Can't configure the server. Error -8 while parsing configuration."));
  EXPECT_TRUE(Contains(log, "Couldn't start KDAppwebInterface"));
  // 65535 is the answer of an object that has a server but no usable endpoint. An object without a
  // server answers 0, so this value tells that the failed server still exists.
  EXPECT_EQ(second->GetPort(), 65535) << "the failed server is kept until Stop";
  EXPECT_TRUE(first->IsRunning());
}

// A Start of the file (and home) a running object serves replaces it: the new server may carry
// its name and takes its listening socket over. Any other server of the process still finds
// the address in use, until the last holder of the socket has stopped.
TEST_F(WebServerIntegration, AStartOfTheRunningFileTakesItsListeningSocketOver) {
  // The port has to be a fixed number. With port 0, as in Config, each start would get a port of
  // its own and there would be no socket to take over.
  const std::string listen = "Listen 127.0.0.1:" + std::to_string(UnusedPort()) + "\n";
  const std::string name = "VX.ServerName \"VX Application Web Server\"\n";
  const std::string config = dir_ / "site.conf";
  const std::string unrelatedConfig = dir_ / "unrelated.conf";
  // This configuration has no VX.ServerName, so its start can't fail over a duplicate name, only
  // over the address.
  WriteFile(unrelatedConfig, listen);
  // Each call rewrites the same file with another document folder. Path and home stay equal, which
  // makes the start a replacement, while the page text tells which of the two servers answered.
  auto serve = [&](const std::string& site) {
    WriteFile(config, "ErrorLog \"" + log_ + "\" level=3\n" + name + listen + "Documents \"" +
                          Site(site) + "\"\n");
    ServerPtr server = NewServer();
    EXPECT_EQ(server->Start(dir_.path().c_str(), config.c_str(), 0), 0) << Log();
    return server;
  };
  // The object is released when the lambda returns, so a successful probe doesn't keep the address
  // for itself.
  auto unrelatedStarts = [&] {
    ServerPtr unrelated = NewServer();
    return unrelated->Start(dir_.path().c_str(), unrelatedConfig.c_str(), 0) == 0;
  };

  ServerPtr first = serve("one");
  const uint16_t port = first->GetPort();
  EXPECT_EQ(HttpGet(port, "/page.txt").body, "site one");
  ServerPtr second = serve("two");
  EXPECT_EQ(second->GetPort(), port);
  EXPECT_EQ(HttpGet(port, "/page.txt").body, "site two") << "the replacement takes new connections";
  EXPECT_FALSE(unrelatedStarts());

  first->Stop();
  // Stopping the old server must not close the socket that its replacement now uses.
  EXPECT_EQ(HttpGet(port, "/page.txt").body, "site two");
  EXPECT_FALSE(unrelatedStarts()) << "the replacement still holds the socket";
  // Its own port move still frees the socket before it returns.
  const uint16_t moved = UnusedPort();
  ASSERT_EQ(second->SetPort(moved), 0);
  EXPECT_EQ(HttpGet(moved, "/page.txt").body, "site two");
  EXPECT_TRUE(unrelatedStarts());
}

// A replacement that cannot start (its second address is taken) gives the socket it took back:
// the running server accepts again, whether the failed object is kept or stopped.
TEST_F(WebServerIntegration, AReplacementThatFailsLeavesTheRunningServerAccepting) {
  // This socket occupies its port for the whole test, so the second address of the replacement
  // can't be bound.
  ListeningSocket busy;
  const std::string listen = "Listen 127.0.0.1:" + std::to_string(UnusedPort()) + "\n";
  const std::string config = dir_ / "site.conf";
  const std::string documents = "Documents \"" + Site("one") + "\"\n";
  WriteFile(config, "ErrorLog \"" + log_ + "\" level=3\n" + listen + documents);
  ServerPtr running = NewServer();
  ASSERT_EQ(running->Start(dir_.path().c_str(), config.c_str(), 0), 0) << Log();
  const uint16_t port = running->GetPort();

  // The line is appended, so the address shared with the running server comes first and the
  // occupied one second. The start thus fails with the shared socket already in its hands.
  WriteFile(config, ReadFile(config) + "Listen 127.0.0.1:" + std::to_string(busy.port()) + "\n");
  ServerPtr failed = NewServer();
  EXPECT_EQ(failed->Start(dir_.path().c_str(), config.c_str(), 0), -1);
  EXPECT_EQ(HttpGet(port, "/page.txt").body, "site one");
  failed->Stop();
  EXPECT_EQ(HttpGet(port, "/page.txt").body, "site one");
  EXPECT_TRUE(running->IsRunning());
}

TEST_F(WebServerIntegration, RouteVariablesCarryTheHomeDirectory) {
  std::string home = dir_ / "home";
  MakeDirectory(home + "/site");
  WriteFile(home + "/site/page.txt", "from home");
  for (const char* variable : {"KDSERVER_ROOT", "KDLOG_ROOT"}) {
    SCOPED_TRACE(variable);
    ServerPtr server = NewServer();
    // Both variables have to expand to the first argument of Start: "${KDLOG_ROOT}/site" becomes
    // home + "/site". That argument is home here and not dir_, so a fallback to the
    // configuration's own folder would not find the page.
    std::string config =
        Config("vars", "VX.AddKDRouteVars\nDocuments \"${" + std::string(variable) + "}/site\"\n");
    ASSERT_EQ(server->Start(home.c_str(), config.c_str(), 0), 0);
    EXPECT_EQ(HttpGet(server->GetPort(), "/page.txt").body, "from home");
    char documents[1024];
    ASSERT_EQ(server->GetDocumentRoot(documents, sizeof documents), 0);
    EXPECT_EQ(documents, home + "/site");
  }
}

TEST_F(WebServerIntegration, StopWaitsAtMost3000TicksForABusyConnection) {
  constexpr char kWarning[] =
      "Timed out waiting for server to become idle; about to destroy an active server";
  {
    ServerPtr server = Serving("idle");
    HeldConnection waiting(port_, "");
    ASSERT_TRUE(waiting.connected());
    EXPECT_EQ(HttpGet(port_, "/page.txt").status, 200);
    server->Stop();
    EXPECT_FALSE(Contains(Log(), kWarning)) << "connections waiting for a request are idle";
  }
  // The busy connection never finishes its request, so a stop without its wait limit would
  // hang; the server is shared with the stopping thread so that such a hang fails cleanly.
  std::shared_ptr<IWebServer> server = Serving("busy");
  HeldConnection busy(port_, "GET /page.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  ASSERT_TRUE(busy.connected());
  ASSERT_TRUE(WaitFor([&] { return HttpGet(port_, "/page.txt").status == 200; }, 2000));
  auto elapsed = std::make_shared<std::chrono::steady_clock::duration>();
  ASSERT_TRUE(FinishesWithin(std::chrono::seconds(60), [server, elapsed] {
    const auto begin = std::chrono::steady_clock::now();
    server->Stop();
    *elapsed = std::chrono::steady_clock::now() - begin;
  })) << "the stop gives up on the busy connection";
  EXPECT_GE(*elapsed, std::chrono::milliseconds(2900));
  EXPECT_TRUE(Contains(Log(), kWarning));
  EXPECT_FALSE(server->IsRunning());
  EXPECT_EQ(HttpGet(port_, "/page.txt").status, 0);
}

TEST_F(WebServerIntegration, ResultsWithoutServerAndWithoutRuntime) {
  ServerPtr server = NewServer();
  char buffer[64] = "x";
  // The flag starts as true, so the false below shows that GetLogFile writes it even when it
  // fails.
  bool enabled = true;
  // No runtime yet: the process-wide log operations fail.
  EXPECT_EQ(server->GetLogFile(buffer, sizeof buffer, &enabled), -1);
  EXPECT_FALSE(enabled);
  EXPECT_EQ(server->EnableLogging(false), -1);
  EXPECT_EQ(server->SetLogFile(log_.c_str()), -1);
  struct Case {
    const char* operation;
    int32_t result;
    int32_t expected;
  };
  // The calls run in the order listed while the vector is built, and the results are compared
  // afterwards. Without a server the setters report success and change nothing, and
  // GetDocumentRoot gives 1 for a null buffer but -1 for a real one. The same table is used before
  // the first Start and after Stop, so both states have to behave alike.
  auto noServer = [&](IWebServer& object) {
    return std::vector<Case>{
        {"GetDocumentRoot(null)", object.GetDocumentRoot(nullptr, 0), 1},
        {"GetDocumentRoot", object.GetDocumentRoot(buffer, sizeof buffer), -1},
        {"SetDocumentRoot", object.SetDocumentRoot("/"), 0},
        {"GetEndpointLimit", object.GetEndpointLimit(), 0},
        {"SetEndpointLimit", object.SetEndpointLimit(9), 0},
        {"GetPort", object.GetPort(), 0},
        {"SetPort", object.SetPort(1), 0},
        {"Stop", object.Stop(), 0},
        {"Reserved", object.Reserved(), 0},
    };
  };
  for (const Case& c : noServer(*server)) EXPECT_EQ(c.result, c.expected) << c.operation;
  // None of the calls above may start the runtime as a side effect.
  EXPECT_EQ(RuntimeThreads(), 0);

  // The same after Stop, while another object keeps the runtime alive.
  ServerPtr keeper = Serving("keeper");
  ASSERT_EQ(server->Start(dir_.path().c_str(), Config("stopped", "").c_str(), 0), 0);
  server->Stop();
  for (const Case& c : noServer(*server)) EXPECT_EQ(c.result, c.expected) << c.operation;
}

TEST_F(WebServerIntegration, DocumentsAndPortFollowTheSettings) {
  ServerPtr server = Serving("one");
  std::string other = Site("two");
  char documents[1024];
  ASSERT_EQ(server->GetDocumentRoot(documents, sizeof documents), 0);
  EXPECT_EQ(documents, dir_ / "one");
  EXPECT_EQ(HttpGet(port_, "/page.txt").body, "site one");

  ASSERT_EQ(server->SetDocumentRoot(other.c_str()), 0);
  EXPECT_EQ(HttpGet(port_, "/page.txt").body, "site two");
  // The size has to include the terminating zero: a path of 10 characters needs 11. The same call
  // with one byte less, and with 0, fails.
  auto fits = static_cast<int32_t>(other.size() + 1);
  EXPECT_EQ(server->GetDocumentRoot(documents, fits), 0);
  EXPECT_EQ(documents, other);
  EXPECT_EQ(server->GetDocumentRoot(documents, fits - 1), -1);
  EXPECT_EQ(server->GetDocumentRoot(documents, 0), -1);

  // A null directory is accepted and clears the setting. The page is then no longer served, but
  // the server keeps running and takes a new directory afterwards.
  ASSERT_EQ(server->SetDocumentRoot(nullptr), 0);
  EXPECT_EQ(server->GetDocumentRoot(documents, sizeof documents), -1) << "no directory now";
  EXPECT_NE(HttpGet(port_, "/page.txt").status, 200);
  ASSERT_EQ(server->SetDocumentRoot(other.c_str()), 0);

  uint16_t oldPort = port_;
  uint16_t newPort = UnusedPort();
  ASSERT_EQ(server->SetPort(newPort), 0);
  EXPECT_EQ(server->GetPort(), newPort);
  EXPECT_EQ(HttpGet(newPort, "/page.txt").body, "site two");
  // The old socket has to be closed by the time SetPort returns, since this request follows at
  // once and expects no reply.
  EXPECT_EQ(HttpGet(oldPort, "/page.txt").status, 0);
}

TEST_F(WebServerIntegration, BusyPortFailsStartAndSetPortWithTheEngineErrorOnly) {
  ServerPtr neighbour = Serving("neighbour");
  uint16_t neighbourPort = port_;
  ListeningSocket busy;
  const std::string engineError = "Cannot listen on 127.0.0.1:" + std::to_string(busy.port());

  ServerPtr blocked = NewServer();
  std::string config = dir_ / "blocked.conf";
  // The configuration names no log, so the error goes to the one the neighbour opened. Without the
  // neighbour there would be nothing to search for it.
  WriteFile(config, "Listen 127.0.0.1:" + std::to_string(busy.port()) + "\n");
  EXPECT_EQ(blocked->Start(dir_.path().c_str(), config.c_str(), 0), -1);
  EXPECT_FALSE(blocked->IsRunning());
  EXPECT_TRUE(Contains(Log(), engineError)) << Log();
  blocked.reset();

  ServerPtr server = Serving("one");
  // The failed start above logged the same message, so the log is emptied to make sure that the
  // next match comes from SetPort.
  WriteFile(log_, "");
  // A failed move doesn't roll back: the endpoint reports the new port although it can't listen
  // there, and the server still counts as running. A later SetPort to a free port brings it back
  // into service.
  EXPECT_LT(server->SetPort(busy.port()), 0);
  EXPECT_EQ(server->GetPort(), busy.port()) << "the endpoint keeps the port it was moved to";
  EXPECT_TRUE(Contains(Log(), engineError)) << Log();
  EXPECT_TRUE(server->IsRunning());
  EXPECT_EQ(HttpGet(neighbourPort, "/page.txt").body, "site neighbour") << "nothing else breaks";

  uint16_t freePort = UnusedPort();
  ASSERT_EQ(server->SetPort(freePort), 0);
  EXPECT_EQ(HttpGet(freePort, "/page.txt").body, "site one");
}

TEST_F(WebServerIntegration, EmptyPathStartsABareServerAndLogsAnEmptyName) {
  ServerPtr configured = Serving("one");
  ServerPtr bare = NewServer();
  // An empty path is a valid start without configuration, unlike a path to a file that doesn't
  // exist, which makes Start return -1.
  ASSERT_EQ(bare->Start(dir_.path().c_str(), "", 0), 0);
  EXPECT_TRUE(bare->IsRunning());
  EXPECT_EQ(bare->GetPort(), 65535) << "no configuration, no endpoint";
  // -1 means that there is a server but no endpoint to ask. An object without a server gives 0.
  EXPECT_EQ(bare->GetEndpointLimit(), -1);
  // The configured server raised the log level to 3, so the level-2 line of the bare start shows.
  EXPECT_TRUE(Contains(Log(), "Using configuration file \"\"")) << Log();
}

TEST_F(WebServerIntegration, EndpointLimitIsTheRequestBodyLimit) {
  ServerPtr server = Serving("one", "LimitRequestBody 1MB\n");
  EXPECT_EQ(server->GetEndpointLimit(), 1024 * 1024);
  // Values are stored as given, with no range check: negative numbers, 0 and the largest int32_t
  // all come back unchanged.
  for (int32_t value : {100, -5, 0, 2147483647}) {
    ASSERT_EQ(server->SetEndpointLimit(value), 0);
    EXPECT_EQ(server->GetEndpointLimit(), value);
  }
  // The new limit applies to a server that is already running: a body of 1000 bytes against a
  // limit of 100 is answered with 413.
  ASSERT_EQ(server->SetEndpointLimit(100), 0);
  std::string body(1000, 'b');
  HttpReply reply = HttpExchange(port_,
                                 "POST /page.txt HTTP/1.0\r\nHost: 127.0.0.1\r\n"
                                 "Content-Length: 1000\r\n\r\n" +
                                     body);
  EXPECT_EQ(reply.status, 413);
}

TEST_F(WebServerIntegration, LogFileSwitching) {
  ServerPtr server = Serving("one");
  char path[1024];
  bool enabled = false;
  // The first character is set to '?' before the call, so a buffer that was left alone would show
  // up in the result. An expected "off:" therefore means that the call wrote an empty path.
  auto current = [&] {
    path[0] = '?';
    EXPECT_EQ(server->GetLogFile(path, sizeof path, &enabled), 0);
    return std::string(enabled ? "on:" : "off:") + path;
  };
  EXPECT_EQ(current(), "on:" + log_);
  EXPECT_EQ(server->GetLogFile(nullptr, 0, &enabled), 0);
  EXPECT_TRUE(enabled);
  enabled = false;
  path[0] = '\0';
  // The size given equals the path's length and leaves no room for the terminating zero, so the
  // call fails by a single byte.
  EXPECT_EQ(server->GetLogFile(path, static_cast<int32_t>(log_.size()), &enabled), -1);
  EXPECT_TRUE(enabled) << "the flag is reported even when the path does not fit";

  ASSERT_EQ(server->EnableLogging(false), 0);
  EXPECT_EQ(current(), "off:");
  // A second switch-off must not replace the saved path with the empty one in use at that moment,
  // or the switch-on that follows would have no file to return to.
  ASSERT_EQ(server->EnableLogging(false), 0);
  ASSERT_EQ(server->EnableLogging(true), 0);
  EXPECT_EQ(current(), "on:" + log_) << "the first saved file is back";

  // SetLogFile doesn't create files. A path with nothing behind it is refused, and logging goes on
  // in the current file.
  EXPECT_EQ(server->SetLogFile((dir_ / "missing.log").c_str()), -1);
  EXPECT_EQ(current(), "on:" + log_);
  std::string second = dir_ / "second.log";
  WriteFile(second, "");
  ASSERT_EQ(server->SetLogFile(second.c_str()), 0);
  EXPECT_EQ(current(), "on:" + second);
  // The start of a missing configuration is used to produce a known log line. It has to appear in
  // the second file and not in the first, which shows that the writing moved and not just the
  // reported path.
  ServerPtr failing = NewServer();
  EXPECT_EQ(failing->Start(dir_.path().c_str(), (dir_ / "nowhere.conf").c_str(), 0), -1);
  EXPECT_TRUE(Contains(ReadFile(second), "Couldn't start KDAppwebInterface"));
  EXPECT_FALSE(Contains(Log(), "Couldn't start KDAppwebInterface"));

  // Off, a new file, off again: the new file is the one kept.
  ASSERT_EQ(server->EnableLogging(false), 0);
  std::string third = dir_ / "third.log";
  WriteFile(third, "");
  // Setting a file while logging is off also switches logging on, as the next check shows.
  ASSERT_EQ(server->SetLogFile(third.c_str()), 0);
  EXPECT_EQ(current(), "on:" + third);
  ASSERT_EQ(server->EnableLogging(false), 0);
  ASSERT_EQ(server->EnableLogging(true), 0);
  EXPECT_EQ(current(), "on:" + third);
}

// What a host does after logrotate moved the log away: naming the same path again reopens it
// there, and doing so holds no extra descriptor however often it is done.
TEST_F(WebServerIntegration, SettingTheCurrentLogFileAgainReopensItByPath) {
  ServerPtr server = Serving("rotated");
  // Listing the folder opens a descriptor of its own, which is part of both counts and so cancels
  // out in the comparison.
  auto openDescriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
  };
  ServerPtr failing = NewServer();
  const std::string missingConfig = dir_ / "nowhere.conf";
  const std::string moved = log_ + ".1";
  // A rename doesn't affect an open descriptor, so until the log is reopened the runtime goes on
  // writing to the moved file.
  std::filesystem::rename(log_, moved);
  EXPECT_EQ(server->SetLogFile(log_.c_str()), -1) << "the file must exist, as for any path";

  WriteFile(log_, "");
  // The count is taken with both server objects already created and the log open, so the five
  // calls are all that could change it.
  const auto before = openDescriptors();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(server->SetLogFile(log_.c_str()), 0);
  EXPECT_EQ(openDescriptors(), before);
  // The failing start again supplies a known line. It has to land in the new file at the old path,
  // and the moved file must not receive it.
  EXPECT_EQ(failing->Start(dir_.path().c_str(), missingConfig.c_str(), 0), -1);
  EXPECT_TRUE(Contains(Log(), "Couldn't start KDAppwebInterface"));
  EXPECT_FALSE(Contains(ReadFile(moved), "Couldn't start KDAppwebInterface"));
}

}  // namespace
