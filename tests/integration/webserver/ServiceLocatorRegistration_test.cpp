// Registration of a server against the real servicelocatord. The client always talks to port
// 3580, so the test runs itself again inside a private network namespace where that port is
// its own.
#include "libwebhost/libwebhost.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/PrivateNetwork.h"
#include "tests/webserver/support/WebServerTestSupport.h"

// The test starts the real service as a child process, loads the web server library, starts a
// server with one HTTP and one HTTPS endpoint and registers it. It then asks the service over HTTP
// for both entries, withdraws them and expects them to be gone. The service has to be listening
// before the registration, so Locator waits for its first output line.
extern char** environ;

namespace {

using vx::webserver::IWebServer;
using namespace vx::webserver::testing;

constexpr uint16_t kLocatorPort = 3580;
// Decoded, the path is "Vextron/Web Servers/VX Application Web Server/", and the key "http" or
// "https" is appended to it. The last part has to match the VX.ServerName in the configuration
// below, or the lookups find nothing.
constexpr char kEntry[] = "/Vextron%2FWeb%20Servers%2FVX%20Application%20Web%20Server%2F";

class Locator {
 public:
  Locator() {
    // When the pipe fails, pid_ stays -1 and ready_ false, so the test stops at its first
    // assertion and the destructor has no child to signal.
    if (pipe(out_) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out_[0]);
    std::string port = std::to_string(kLocatorPort);
    char* argv[] = {const_cast<char*>(SERVICELOCATORD_PATH), const_cast<char*>("--port"),
                    port.data(), nullptr};
    if (posix_spawn(&pid_, SERVICELOCATORD_PATH, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its write end before it reads. Otherwise a child that exits
    // without printing would leave the pipe open and the read would never return.
    close(out_[1]);
    // The first line of its output is the port, printed once it listens.
    char line[32] = {};
    // One byte less than the zeroed buffer is read, which keeps the text terminated for atoi. An
    // exit without output gives 0 and a failed read -1, and both leave ready_ false.
    if (pid_ > 0)
      ready_ = read(out_[0], line, sizeof line - 1) > 0 && std::atoi(line) == kLocatorPort;
  }
  ~Locator() {
    if (pid_ > 0) {
      // Waiting after the signal collects the child, so no zombie is left and the service has
      // ended before the destructor returns.
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    close(out_[0]);
  }
  bool ready() const { return ready_; }

 private:
  int out_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool ready_ = false;
};

TEST(ServiceLocatorRegistration, PublishesBothPortsAndWithdrawsThemAtTheRealService) {
  RUN_TEST_IN_PRIVATE_NETWORK();
  Locator locator;
  ASSERT_TRUE(locator.ready());
  void* library = dlopen(WEBHOST_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto factory = reinterpret_cast<GetIWebServerFunction>(dlsym(library, "GetIWebServer"));
  ASSERT_NE(factory, nullptr);

  TempDir dir;
  ASSERT_TRUE(MakeSelfSignedCertificate(dir / "cert.pem", dir / "key.pem"));
  uint16_t httpPort = UnusedPort();
  uint16_t httpsPort = UnusedPort();
  WriteFile(dir / "server.conf",
            "VX.ServerName \"VX Application Web Server\"\nDocuments \"" + dir.path() +
                "\"\nListen 127.0.0.1:" + std::to_string(httpPort) + "\nListenSecure 127.0.0.1:" +
                std::to_string(httpsPort) + "\nSSLCertificateFile \"" + (dir / "cert.pem") +
                "\"\nSSLCertificateKeyFile \"" + (dir / "key.pem") + "\"\n");
  IWebServer* server = factory();
  ASSERT_EQ(server->Start(dir.path().c_str(), (dir / "server.conf").c_str(), 0), 0);
  server->RegisterWithServiceLocator();

  for (auto [key, port] : {std::pair{"http", httpPort}, std::pair{"https", httpsPort}}) {
    HttpReply entry = HttpGet(kLocatorPort, std::string(kEntry) + key);
    EXPECT_EQ(entry.status, 200) << key;
    EXPECT_EQ(entry.body, "Mapping=" + std::to_string(port) + "\r\n") << key;
  }
  server->UnregisterFromServiceLocator();
  // A 404, unlike a failed connection, shows that the service is still running and has really lost
  // the entries.
  for (const char* key : {"http", "https"}) {
    EXPECT_EQ(HttpGet(kLocatorPort, std::string(kEntry) + key).status, 404) << key;
  }
  server->Release();
}

}  // namespace
