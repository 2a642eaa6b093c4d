// The webhost program end to end: the real binary, the real libwebhost.so, real sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "tests/integration/appweb/TestPki.h"
#include "tests/integration/host/ChildProcess.h"
#include "tests/integration/host/HttpClient.h"
#include "tests/integration/host/PngImage.h"
#include "tests/peers/servicelocator/ServicelocatordProcess.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/PrivateNetwork.h"

namespace {

namespace fs = std::filesystem;

// A port the kernel had free a moment ago.
uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the zeroed address is 0, which makes the kernel choose a free one; getsockname
  // then reads which it was.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Holds a port by listening on it.
class PortHolder {
 public:
  // Binds to port 0 like FreePort, but keeps the socket and listens on it. A listening socket
  // makes another bind to the same address fail even when that one sets SO_REUSEADDR, so the port
  // stays busy until the destructor closes it.
  PortHolder() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 1);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~PortHolder() { close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
};

// The error a plain bind to 127.0.0.1:port gets (0 when it succeeds). SO_REUSEADDR is set, as
// servers set it, so only a socket that still listens there makes it fail.
int BindError(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // errno is saved before close, which may overwrite it.
  const int error =
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
  close(fd);
  return error;
}

// A service manager's notification socket: a unix datagram socket webhost is told of through
// NOTIFY_SOCKET.
class NotifySocket {
 public:
  // The socket file exists once bind returns, so the object must be made before the program that
  // is to write to it. At most one byte less than sun_path holds is copied, which leaves the zero
  // from the cleared struct as the terminator. The file lies in the test's folder and goes with
  // it.
  explicit NotifySocket(const fs::path& path)
      : path_(path.string()), fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ~NotifySocket() { close(fd_); }
  const std::string& path() const { return path_; }

  // The next message, or "" when none comes in time.
  std::string Receive() const {
    pollfd ready{fd_, POLLIN, 0};
    // Waits up to 20 seconds, so a message that never comes gives a failed comparison and not a
    // hang. On a datagram socket one recv takes exactly one message; two messages sent in quick
    // succession stay apart and are returned by two calls in the order sent.
    if (poll(&ready, 1, 20000) != 1) return "";
    char buffer[1024];
    const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : "";
  }

 private:
  std::string path_;
  int fd_;
};

// Every file below a folder with its contents, to compare a tree before and after.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Folders get an entry too, so a new empty folder makes two snapshots differ. A file that
    // really holds this text would look the same, but its path would still be listed.
    std::string content = "<folder>";
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      content.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Paths relative to the root in a sorted map make the comparison independent of the order in
    // which the folder is listed.
    entries[fs::relative(entry.path(), root).string()] = content;
  }
  return entries;
}

// A file that cannot be opened reads as an empty string, without an error.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class WebhostTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time in separate folders. A
    // folder left by an earlier process with the same id is removed before use.
    root_ =
        fs::temp_directory_path() / ("webhost-it-" + std::to_string(getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "logs");
    // A user with no registry of any kind: webhost makes its own under HOME. The machine file
    // would win, so the out-of-the-box path is only testable without one.
    environment_ = {{"HOME", (root_ / "home").string()},
                    {"VX_REGISTRY", ""},
                    {"XDG_CONFIG_HOME", ""},
                    {"XDG_STATE_HOME", ""},
                    {"WEBHOST_LIBRARY", WEBHOST_LIBRARY_PATH}};
  }
  // The locals of the test body are gone by now, so a webhost still running after a failed
  // assertion has been killed before its files are removed.
  void TearDown() override { fs::remove_all(root_); }

  // Tests that depend on the registry webhost makes under HOME skip themselves when this is true.
  bool MachineRegistryExists() const { return fs::exists("/etc/vextron/registry.reg"); }

  // With XDG_STATE_HOME removed from the environment, the state folder falls back to .local/state
  // under HOME, and so stays inside the test's folder.
  fs::path CertificateDir() const {
    return root_ / "home/.local/state/webhost/Vextron/certstore/server_certs";
  }

  // Missing parent folders are created and an existing file is replaced, so a test can call this
  // again to change a configuration between reloads.
  void WriteFile(const fs::path& path, const std::string& text) const {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  // A server with an HTTP and an HTTPS endpoint on the given ports, serving docs/<docs>.
  fs::path WriteServer(const std::string& name, uint16_t http, uint16_t https,
                       const std::string& docs = "site") const {
    // The page names both the server and its document folder, so a response tells which
    // configuration is being served. For "Other" with "changed" it is "<h1>Other changed</h1>". A
    // second call with another folder rewrites the configuration but leaves the earlier page in
    // place.
    WriteFile(root_ / "docs" / docs / "index.html", "<h1>" + name + " " + docs + "</h1>\n");
    const fs::path config = root_ / (name + ".conf");
    // The document path is relative, and the status line is expected to show it resolved against
    // the folder of this file. The fixture does not set WEBHOST_CERTIFICATES; the HTTPS tests
    // expect it to lead to the pair in CertificateDir().
    WriteFile(config, "VX.ServerName \"" + name +
                          "\"\n"
                          "Documents docs/" +
                          docs +
                          "\n"
                          "Listen 127.0.0.1:" +
                          std::to_string(http) +
                          "\n"
                          "ListenSecure 127.0.0.1:" +
                          std::to_string(https) +
                          "\n"
                          "SSLCertificateFile \"${env.WEBHOST_CERTIFICATES}/server_0.cer\"\n"
                          "SSLCertificateKeyFile \"${env.WEBHOST_CERTIFICATES}/server_0.key\"\n");
    return config;
  }

  // Returns while webhost is still starting. Tests wait for "documents " in its output before they
  // connect: a server's status line contains it, and the output file keeps growing, so the
  // expected count rises with every reload. One server gives 1 after the start and 2 after a
  // reload; two servers give 2, then 4, then 6.
  std::unique_ptr<ChildProcess> StartWebhost(const std::vector<std::string>& arguments) {
    return std::make_unique<ChildProcess>(WEBHOST_PATH, arguments, environment_,
                                          (root_ / "logs").string());
  }

  // Blocks until webhost ends. RunToEnd gives up after 60 seconds, and the exit code is then -1,
  // which matches none of the codes the tests expect.
  RunResult RunWebhost(const std::vector<std::string>& arguments) {
    return RunToEnd(WEBHOST_PATH, arguments, environment_, (root_ / "logs").string());
  }

  // Ports for a webhost to listen on: two for its first server and spares for a second
  // server or a --port.
  struct Ports {
    uint16_t http = 0;
    uint16_t https = 0;
    uint16_t spare[3] = {};
  };
  using Arguments = std::function<std::vector<std::string>(const Ports&)>;

  // Starts webhost with the arguments `prepare` gives (it writes the files they name) for a
  // set of free ports, and waits for the status lines of its `servers`. A port the kernel had
  // free a moment ago may have been taken by another test by the time webhost binds it: a start
  // that ends with the address in use is made again on new ports. The ports of the start that
  // is returned are left in `ports`.
  std::unique_ptr<ChildProcess> StartOnFreePorts(Ports& ports, const Arguments& prepare,
                                                 int servers = 1) {
    constexpr int kAttempts = 5;
    for (int attempt = 1;; ++attempt) {
      ports = Ports{FreePort(), FreePort(), {FreePort(), FreePort(), FreePort()}};
      auto webhost = StartWebhost(prepare(ports));
      if (webhost->WaitForOutput("documents ", servers) || attempt == kAttempts ||
          webhost->Wait() != 1 ||
          webhost->Errors().find("Address already in use") == std::string::npos) {
        return webhost;
      }
    }
  }

  // The usual case: one server from WriteServer on the ports, with no registration.
  std::unique_ptr<ChildProcess> StartServer(Ports& ports, const std::string& docs = "site") {
    return StartOnFreePorts(ports, [&](const Ports& p) {
      return std::vector<std::string>{"--no-register",
                                      WriteServer(kServerName, p.http, p.https, docs).string()};
    });
  }

  static constexpr char kServerName[] = "VX Application Web Server";

  fs::path root_;
  std::map<std::string, std::string> environment_;
};

// Covers the answers that need no running server. The codes differ by cause: 0 for information, 2
// for a wrong command line and 3 for a library that cannot be loaded.
TEST_F(WebhostTest, CommandLineAnswers) {
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
    std::string text;  // expected in the output or the errors
  } cases[] = {
      {{"--version"}, 0, "webhost 0."},
      {{"--help"}, 0, "Usage: webhost [options] CONFIG..."},
      {{}, 2, "no configuration file given"},
      {{"--port", "x", "a.conf"}, 2, "--port needs a number"},
      {{"--library", "/nonexistent/libwebhost.so", "--no-certificate", "a.conf"},
       3,
       "name the library with --library PATH"},
  };
  // Both streams are searched together, so the table need not say which one carries the text.
  for (const auto& c : cases) {
    const RunResult result = RunWebhost(c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.text;
    EXPECT_NE((result.output + result.errors).find(c.text), std::string::npos)
        << result.output << result.errors;
  }
}

TEST_F(WebhostTest, CheckPassesTheSamplesAndNamesEachErrorWithItsLine) {
  const RunResult good = RunWebhost(
      {"--check", EXAMPLES_DIR "/application-server.conf", EXAMPLES_DIR "/system-server.conf"});
  EXPECT_EQ(good.exitCode, 0) << good.output << good.errors;
  EXPECT_NE(good.output.find("configuration of \"VX Application Web Server\" is good"),
            std::string::npos)
      << good.output;
  EXPECT_NE(good.output.find("configuration of \"VX System Web Server\" is good"),
            std::string::npos);

  WriteFile(root_ / "bad.conf", "# a comment\nDocuments .\nNoSuchDirective here\n");
  WriteFile(root_ / "unclosed.conf", "<Route /x/>\nDocuments .\n");
  const RunResult bad =
      RunWebhost({"--check", (root_ / "bad.conf").string(), (root_ / "unclosed.conf").string()});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.errors.find("bad.conf"), std::string::npos) << bad.errors;
  EXPECT_NE(bad.errors.find("NoSuchDirective"), std::string::npos) << bad.errors;
  EXPECT_TRUE(std::regex_search(bad.errors, std::regex("bad\\.conf[^\\n]*\\b3\\b"))) << bad.errors;
  EXPECT_NE(bad.errors.find("unclosed.conf"), std::string::npos) << bad.errors;
  // A malformed cache lifetime is named at its line.
  WriteFile(root_ / "lifespan.conf",
            "Documents .\nCompress gzip br\nCache client=1day extensions=css\n"
            "Cache client=2fortnights\n");
  const RunResult lifespan = RunWebhost({"--check", (root_ / "lifespan.conf").string()});
  EXPECT_EQ(lifespan.exitCode, 1);
  EXPECT_TRUE(
      std::regex_search(lifespan.errors, std::regex("lifespan\\.conf[^\\n]*\\b4\\b[^\\n]*Cache")))
      << lifespan.errors;
  EXPECT_NE(lifespan.errors.find("bad lifespan \"2fortnights\""), std::string::npos)
      << lifespan.errors;
  // Two servers on one address cannot both start.
  const RunResult twice = RunWebhost({"--check", EXAMPLES_DIR "/application-server.conf",
                                      EXAMPLES_DIR "/application-server.conf"});
  EXPECT_EQ(twice.exitCode, 1);
  EXPECT_NE(twice.errors.find("listens on 127.0.0.1:8080 (\"VX Application Web Server\" listens on "
                              "127.0.0.1:8080): a start would fail with the address in use"),
            std::string::npos)
      << twice.errors;

  // The samples' HTTPS endpoints use the default certificate: the check says a start would
  // make it, and makes nothing itself.
  EXPECT_NE(good.output.find("a start would provision the default key " +
                             (CertificateDir() / "server_0.key").string() + " and certificate " +
                             (CertificateDir() / "server_0.cer").string()),
            std::string::npos)
      << good.output;
  EXPECT_FALSE(fs::exists(CertificateDir()));
}

TEST_F(WebhostTest, ServesHttpAndHttpsRestartsOnHangupAndStopsOnTerm) {
  if (MachineRegistryExists()) GTEST_SKIP() << "this machine has a registry file of its own";
  Ports ports;
  auto webhost = StartServer(ports);
  const uint16_t http = ports.http, https = ports.https;
  const fs::path config = root_ / (std::string(kServerName) + ".conf");
  ASSERT_TRUE(webhost->WaitForOutput("documents ")) << webhost->Output() << webhost->Errors();

  const std::string status = webhost->Output();
  EXPECT_NE(status.find("per-user registry"), std::string::npos) << status;
  EXPECT_NE(status.find("\"VX Application Web Server\" from " + config.string() + ": http " +
                        std::to_string(http) + ", https " + std::to_string(https) + ", documents " +
                        (root_ / "docs/site").string()),
            std::string::npos)
      << status;

  const HttpAnswer plain = HttpGet(http, "/");
  EXPECT_EQ(plain.status, 200) << plain.error << plain.response;
  EXPECT_NE(plain.body.find("VX Application Web Server site"), std::string::npos);
  const fs::path certificate = CertificateDir() / "server_0.cer";
  ASSERT_TRUE(fs::exists(certificate));
  const HttpAnswer secure = HttpsGet(https, "/", certificate.string());
  EXPECT_EQ(secure.status, 200) << secure.error;
  EXPECT_EQ(secure.body, plain.body);

  // SIGHUP rereads the file: the server now serves other documents.
  WriteServer("VX Application Web Server", http, https, "changed");
  webhost->Signal(SIGHUP);
  ASSERT_TRUE(webhost->WaitForOutput("documents ", 2)) << webhost->Output() << webhost->Errors();
  EXPECT_NE(HttpGet(http, "/").body.find("changed"), std::string::npos);

  webhost->Signal(SIGTERM);
  EXPECT_EQ(webhost->Wait(), 0) << webhost->Errors();
  EXPECT_FALSE(HttpGet(http, "/").ok);
}

TEST_F(WebhostTest, PortAndDocsOverridesApplyToTheFirstServer) {
  if (MachineRegistryExists()) GTEST_SKIP() << "this machine has a registry file of its own";
  WriteFile(root_ / "other/index.html", "other documents\n");
  Ports ports;
  auto webhost = StartOnFreePorts(ports, [&](const Ports& p) {
    const fs::path config = WriteServer(kServerName, p.http, p.https);
    return std::vector<std::string>{"--no-register",
                                    "--port",
                                    std::to_string(p.spare[0]),
                                    "--docs",
                                    (root_ / "other").string(),
                                    "--log",
                                    (root_ / "logs/server.log").string(),
                                    config.string()};
  });
  const uint16_t moved = ports.spare[0];
  ASSERT_TRUE(webhost->WaitForOutput("documents ")) << webhost->Output() << webhost->Errors();
  EXPECT_NE(webhost->Output().find(": http " + std::to_string(moved) + ","), std::string::npos)
      << webhost->Output();
  EXPECT_EQ(HttpGet(moved, "/").body, "other documents\n");
  EXPECT_TRUE(fs::exists(root_ / "logs/server.log"));
  webhost->Signal(SIGINT);
  EXPECT_EQ(webhost->Wait(), 0);
}

// The holder lives to the end of the test, so the HTTP address is taken for the whole run. webhost
// has to give up by itself with exit code 1 and name the address.
TEST_F(WebhostTest, BusyPortIsReportedClearly) {
  if (MachineRegistryExists()) GTEST_SKIP() << "this machine has a registry file of its own";
  PortHolder busy;
  const fs::path config = WriteServer("VX Application Web Server", busy.port(), FreePort());
  const RunResult result = RunWebhost({"--no-register", config.string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.errors.find("127.0.0.1:" + std::to_string(busy.port())), std::string::npos)
      << result.errors;
  EXPECT_NE(result.errors.find("a port in use"), std::string::npos) << result.errors;
}

// With an ErrorLog the engine's reason goes to the log file, and on standard error too, with
// the line of the file that asked for the address.
TEST_F(WebhostTest, BusyPortIsReportedOnStandardErrorWhenTheLogIsAFile) {
  if (MachineRegistryExists()) GTEST_SKIP() << "this machine has a registry file of its own";
  PortHolder busy;
  const fs::path config = WriteServer("VX Application Web Server", busy.port(), FreePort());
  std::ofstream(config, std::ios::app) << "ErrorLog error.log\n";
  const RunResult result = RunWebhost({"--no-register", config.string()});
  EXPECT_EQ(result.exitCode, 1);
  const std::string reason =
      "Cannot listen on 127.0.0.1:" + std::to_string(busy.port()) + ": Address already in use";
  EXPECT_NE(result.errors.find(reason), std::string::npos) << result.errors;
  EXPECT_NE(result.errors.find(config.string() + ":3"), std::string::npos) << result.errors;
  std::ifstream log(root_ / "error.log");
  const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(logged.find(reason), std::string::npos) << logged;
}

// The samples listen on fixed ports and registration talks to port 3580, so this test runs
// in a private network namespace of its own, where those ports are always free.
TEST_F(WebhostTest, SamplesRegisterWithTheServiceLocatorAndWithdrawOnTerm) {
  RUN_TEST_IN_PRIVATE_NETWORK();
  if (MachineRegistryExists()) GTEST_SKIP() << "this machine has a registry file of its own";

  // Declared before webhost and so destroyed after it: the locator must still answer when the last
  // lookups ask whether the names are gone.
  ServicelocatordProcess locator(std::vector<std::string>{});
  auto webhost =
      StartWebhost({EXAMPLES_DIR "/application-server.conf", EXAMPLES_DIR "/system-server.conf"});
  // Two servers, so two status lines. --no-register is absent here, unlike in the other serving
  // tests, because registration is what is being tested.
  ASSERT_TRUE(webhost->WaitForOutput("documents ", 2)) << webhost->Output() << webhost->Errors();

  const std::string root = "GET /Vextron/Web%20Servers/";
  // Asks the locator itself over HTTP. The spaces in the names are written as %20, since a space
  // would end the path in the request line.
  const auto lookup = [&](const std::string& name) {
    return Exchange(3580, root + name + " HTTP/1.0\r\n\r\n");
  };
  EXPECT_NE(lookup("VX%20Application%20Web%20Server/http").find("Mapping=8080"), std::string::npos);
  EXPECT_NE(lookup("VX%20Application%20Web%20Server/https").find("Mapping=8443"),
            std::string::npos);
  EXPECT_NE(lookup("VX%20System%20Web%20Server/http").find("Mapping=8081"), std::string::npos);
  EXPECT_EQ(HttpsGet(8444, "/", (CertificateDir() / "server_0.cer").string()).status, 200);
  EXPECT_NE(HttpGet(8081, "/files/").body.find("readme.txt"), std::string::npos);

  webhost->Signal(SIGTERM);
  EXPECT_EQ(webhost->Wait(), 0) << webhost->Errors();
  // rfind with position 0 looks only at the start of the text, so this demands that the answer
  // begins with the 404 status line. The exit of webhost has been awaited above, so the withdrawal
  // must be complete by then.
  EXPECT_EQ(lookup("VX%20Application%20Web%20Server/http").rfind("HTTP/1.0 404 ", 0), 0u);
  EXPECT_EQ(lookup("VX%20System%20Web%20Server/https").rfind("HTTP/1.0 404 ", 0), 0u);
}

// A real browser loads the sample page; its screenshot must show the page, not a blank.
TEST_F(WebhostTest, HeadlessBrowserRendersTheSamplePage) {
  if (MachineRegistryExists()) GTEST_SKIP() << "this machine has a registry file of its own";
  const char* chromium = vx::testing::FindChromium();
  if (chromium == nullptr) GTEST_SKIP() << "chromium is not installed";

  // The sample page and its style sheet, on ports of this test's choosing.
  Ports ports;
  auto webhost = StartOnFreePorts(ports, [&](const Ports& p) {
    WriteFile(root_ / "sample.conf",
              "VX.ServerName \"VX Application Web Server\"\nDocuments " +
                  std::string(EXAMPLES_DIR) +
                  "/docs/application\nListen 127.0.0.1:" + std::to_string(p.http) + "\n");
    return std::vector<std::string>{"--no-register", "--no-certificate",
                                    (root_ / "sample.conf").string()};
  });
  const uint16_t http = ports.http;
  ASSERT_TRUE(webhost->WaitForOutput("documents ")) << webhost->Output() << webhost->Errors();

  const fs::path shot = root_ / "shot.png";
  const std::vector<std::string> arguments = vx::testing::HeadlessChromiumArguments(
      (root_ / "profile").string(),
      {"--disable-quic", "--window-size=800,600", "--screenshot=" + shot.string()},
      "http://127.0.0.1:" + std::to_string(http) + "/");
  const RunResult browser = RunToEnd(chromium, arguments, {}, (root_ / "logs").string());
  if (!fs::exists(shot)) {
    GTEST_SKIP() << "chromium could not start here (exit " << browser.exitCode << ")";
  }
  const auto png = SummarisePng(shot.string());
  ASSERT_TRUE(png) << "not a readable PNG";
  EXPECT_EQ(png->width, 800);
  // The page's background, its panel and its text make many colours; a blank page has one.
  EXPECT_GT(png->distinctColours, 10u);
  webhost->Signal(SIGTERM);
  EXPECT_EQ(webhost->Wait(), 0);
}

// Takes a snapshot of the home folder before and after --check and demands that they are equal,
// once for an untouched home and once for one with an outdated registry.
TEST_F(WebhostTest, CheckChangesNothingOnDisk) {
  if (MachineRegistryExists()) GTEST_SKIP() << "this machine has a registry file of its own";
  // A first run's empty home, and a home whose registry points at another build's trace
  // engine and a trace folder that is gone (a start would bring both up to date).
  const std::string staleRegistry =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Vextron\\TraceEngine]\r\n"
      "\"installDir\"=\"/another/checkout/peers/traceengine\"\r\n"
      "\"configDir\"=\"/gone/trace\"\r\n";
  // The throwaway pair the check makes goes to the temporary folder, and must go again.
  fs::create_directories(root_ / "tmp");
  environment_["TMPDIR"] = (root_ / "tmp").string();
  for (const bool stale : {false, true}) {
    // Each round starts from an empty home, so what the first one left cannot affect the second.
    fs::remove_all(root_ / "home");
    fs::create_directories(root_ / "home");
    if (stale) WriteFile(root_ / "home/.config/webhost/registry.reg", staleRegistry);
    // Log files a start would create or truncate stay as they are.
    WriteFile(root_ / "home/logs/error.log", "kept\n");
    // The two logs cover two kinds of change: error.log exists and would lose its text, access.log
    // does not exist and would appear as a new entry. Port 0 keeps this third file from clashing
    // with the addresses of the samples.
    WriteFile(root_ / "logging.conf",
              "ErrorLog \"" + (root_ / "home/logs/error.log").string() + "\" anew\nAccessLog \"" +
                  (root_ / "home/logs/access.log").string() + "\"\nListen 127.0.0.1:0\n");
    // Taken after the last file of the round is written, so a difference can only come from the
    // check.
    const auto before = Snapshot(root_ / "home");
    const RunResult check =
        RunWebhost({"--check", EXAMPLES_DIR "/application-server.conf",
                    EXAMPLES_DIR "/system-server.conf", (root_ / "logging.conf").string()});
    EXPECT_EQ(check.exitCode, 0) << check.output << check.errors;
    EXPECT_NE(check.output.find("a start would provision the default key"), std::string::npos)
        << check.output;
    EXPECT_EQ(Snapshot(root_ / "home"), before) << (stale ? "stale registry" : "first run");
    // An empty folder shows that the temporary pair was removed again; the snapshot cannot show
    // it, as this folder lies outside home.
    EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
  }
}

TEST_F(WebhostTest, CheckRefusesWhatAStartRefusesAndWarnsOfTheRest) {
  fs::create_directories(root_ / "pki");
  const auto pki = appweb::testing::MakeTestPki((root_ / "pki").string());
  WriteFile(root_ / "docs/index.html", "docs\n");
  WriteFile(root_ / "a-file", "not a folder\n");
  const auto secure = [](const std::string& certificate, const std::string& key,
                         const std::string& extra = "") {
    return "Documents docs\nListenSecure 127.0.0.1:8443\nSSLCertificateFile \"" + certificate +
           "\"\nSSLCertificateKeyFile \"" + key + "\"\n" + extra;
  };
  const struct {
    std::string name;
    std::string config;  // "" for a file that does not exist
    int exitCode;
    std::string text;  // in the errors
    int line;          // the line named with the file, 0 for the file alone
  } cases[] = {
      {"garbage certificate", secure(pki.garbage, pki.serverKey), 1, pki.garbage, 2},
      {"key of another certificate", secure(pki.serverCert, pki.otherKey), 1, "mismatch", 2},
      {"bad cipher list", secure(pki.serverCert, pki.serverKey, "SSLCipherSuite NO-SUCH-CIPHER\n"),
       1, "cipher", 2},
      {"address no start can bind", "Documents docs\nListen 999.1.2.3:80\n", 1, "not an IP address",
       2},
      {"file that does not exist", "", 1, "cannot open", 0},
      {"access log in a missing folder", "Listen 127.0.0.1:8080\nAccessLog nowhere/access.log\n", 1,
       "cannot open", 2},
      {"documents missing", "Listen 127.0.0.1:8080\nDocuments nowhere\n", 0, "does not exist", 2},
      {"documents not a folder", "Listen 127.0.0.1:8080\nDocumentRoot a-file\n", 0, "not a folder",
       2},
      {"undefined variable", "Listen 127.0.0.1:8080\nDocuments ${env.WEBHOST_TEST_UNSET}/x\n", 0,
       "${env.WEBHOST_TEST_UNSET} is not set", 2},
      {"listening nowhere", "Documents docs\n", 0, "listens nowhere", 0},
      {"certificate of a virtual host",
       secure(pki.serverCert, pki.serverKey,
              "<VirtualHost a.test>\nSSLCertificateFile \"" + pki.garbage + "\"\n</VirtualHost>\n"),
       1, pki.garbage, 5},
      {"virtual host on an address nobody opens",
       "Listen 127.0.0.1:8080\nDocuments docs\n<VirtualHost *:9090 a.test>\n</VirtualHost>\n", 0,
       "no Listen or ListenSecure opens *:9090", 3},
      {"name claimed twice on one address",
       "Listen 127.0.0.1:8080\nDocuments docs\n<VirtualHost *:8080 a.test>\n</VirtualHost>\n"
       "<VirtualHost 127.0.0.1:8080 A.test>\n</VirtualHost>\n",
       0, "the name \"a.test\" on 127.0.0.1:8080 belongs to the host at", 5},
  };
  for (const auto& c : cases) {
    const fs::path config = root_ / ("case-" + std::to_string(&c - cases) + ".conf");
    if (!c.config.empty()) WriteFile(config, c.config);
    const RunResult check = RunWebhost({"--check", "--no-certificate", config.string()});
    EXPECT_EQ(check.exitCode, c.exitCode) << c.name << ": " << check.errors;
    EXPECT_NE(check.errors.find(c.text), std::string::npos) << c.name << ": " << check.errors;
    const std::string where =
        "\"" + config.string() + "\"" + (c.line ? " at line " + std::to_string(c.line) : ":");
    EXPECT_NE(check.errors.find(where), std::string::npos) << c.name << ": " << check.errors;
    EXPECT_EQ(check.errors.find("in \"\""), std::string::npos) << c.name << ": " << check.errors;
  }
}

TEST_F(WebhostTest, ReloadWithABadFileKeepsTheOldServerServing) {
  if (MachineRegistryExists()) GTEST_SKIP() << "this machine has a registry file of its own";
  Ports ports;
  fs::path config;
  auto webhost = StartOnFreePorts(
      ports,
      [&](const Ports& p) {
        config = WriteServer(kServerName, p.http, p.https);
        const fs::path other = WriteServer("Other", p.spare[0], p.spare[1], "other");
        return std::vector<std::string>{"--no-register", config.string(), other.string()};
      },
      2);
  const uint16_t http = ports.http, https = ports.https;
  ASSERT_TRUE(webhost->WaitForOutput("documents ", 2)) << webhost->Output() << webhost->Errors();

  // A typo in one file: that server keeps its configuration, the other one reloads.
  WriteFile(config, ReadFile(config) + "Documnets docs/changed\n");
  WriteServer("Other", ports.spare[0], ports.spare[1], "changed");
  webhost->Signal(SIGHUP);
  ASSERT_TRUE(webhost->WaitForOutput("documents ", 4)) << webhost->Output() << webhost->Errors();
  EXPECT_NE(webhost->Errors().find(config.string() + ": not reloaded"), std::string::npos)
      << webhost->Errors();
  EXPECT_NE(webhost->Errors().find("Documnets"), std::string::npos) << webhost->Errors();
  EXPECT_EQ(HttpGet(http, "/").body, "<h1>VX Application Web Server site</h1>\n");
  EXPECT_NE(webhost->Output().rfind("documents " + (root_ / "docs/changed").string()),
            std::string::npos)
      << webhost->Output();

  // Once the file is fixed, the next reload takes it.
  WriteServer("VX Application Web Server", http, https, "changed");
  webhost->Signal(SIGHUP);
  ASSERT_TRUE(webhost->WaitForOutput("documents ", 6)) << webhost->Output() << webhost->Errors();
  EXPECT_EQ(HttpGet(http, "/").body, "<h1>VX Application Web Server changed</h1>\n");
  webhost->Signal(SIGTERM);
  EXPECT_EQ(webhost->Wait(), 0) << webhost->Errors();
}

// A download under way when the reload comes is finished by the old server before it goes.
TEST_F(WebhostTest, ReloadLetsARequestInFlightFinish) {
  if (MachineRegistryExists()) GTEST_SKIP() << "this machine has a registry file of its own";
  const std::string big(8 * 1024 * 1024, 'x');
  WriteFile(root_ / "docs/site/big.bin", big);
  Ports ports;
  auto webhost = StartServer(ports);
  const uint16_t http = ports.http;
  ASSERT_TRUE(webhost->WaitForOutput("documents ")) << webhost->Output() << webhost->Errors();

  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // A small receive buffer, so that the server cannot have sent the whole file early.
  const int receiveBuffer = 64 * 1024;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(http);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request = "GET /big.bin HTTP/1.0\r\n\r\n";
  ASSERT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::string response;
  char buffer[65536];
  // The first part arrives before the reload.
  const ssize_t first = recv(fd, buffer, sizeof buffer, 0);
  ASSERT_GT(first, 0);
  response.append(buffer, static_cast<size_t>(first));
  // The rest is read only once the reload is under way: the old server is stopping meanwhile.
  webhost->Signal(SIGHUP);
  ASSERT_TRUE(webhost->WaitForOutput("reloading the servers")) << webhost->Output();
  for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    response.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  const size_t body = response.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(response.rfind("HTTP/1.", 0), 0u);
  EXPECT_EQ(response.substr(9, 3), "200");
  EXPECT_EQ(response.size() - body - 4, big.size());
  ASSERT_TRUE(webhost->WaitForOutput("documents ", 2)) << webhost->Output() << webhost->Errors();
  EXPECT_EQ(HttpGet(http, "/").status, 200);
  webhost->Signal(SIGTERM);
  EXPECT_EQ(webhost->Wait(), 0) << webhost->Errors();
}

// Clients that open a new connection for every request (plain and TLS) while the server is
// reloaded: the new server takes the listening sockets over before the old one stops, so none
// is refused, also when --port has moved the first endpoint away from the file's port.
TEST_F(WebhostTest, ReloadsRefuseNoConnection) {
  if (MachineRegistryExists()) GTEST_SKIP() << "this machine has a registry file of its own";
  constexpr int kReloads = 20;
  constexpr int kClients = 4;
  constexpr int kMaxRequestsPerClient = 200000;
  // A TLS client writing to a connection the server closed must fail its request, not end
  // the test process.
  signal(SIGPIPE, SIG_IGN);
  for (const bool movePort : {false, true}) {
    SCOPED_TRACE(movePort ? "with --port" : "on the file's ports");
    Ports ports;
    auto webhost = StartOnFreePorts(ports, [&](const Ports& p) {
      std::vector<std::string> arguments = {"--no-register"};
      if (movePort) arguments.insert(arguments.end(), {"--port", std::to_string(p.spare[0])});
      arguments.push_back(WriteServer(kServerName, p.http, p.https, "docs0").string());
      return arguments;
    });
    const uint16_t filePort = ports.http, https = ports.https;
    const uint16_t http = movePort ? ports.spare[0] : filePort;
    ASSERT_TRUE(webhost->WaitForOutput("documents ")) << webhost->Output() << webhost->Errors();
    const std::string certificate = (CertificateDir() / "server_0.cer").string();

    std::atomic<bool> reloading{true};
    std::atomic<int> served{0};
    std::mutex failuresLock;
    std::vector<std::string> failures;
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, secure = c % 2 == 1] {
        for (int i = 0; i < kMaxRequestsPerClient && reloading.load(); ++i) {
          const HttpAnswer answer = secure ? HttpsGet(https, "/", certificate) : HttpGet(http, "/");
          if (answer.status == 200 &&
              answer.body.rfind("<h1>VX Application Web Server docs", 0) == 0) {
            served.fetch_add(1);
            continue;
          }
          std::lock_guard<std::mutex> guard(failuresLock);
          failures.push_back((secure ? "https: " : "http: ") + answer.error + " " +
                             answer.response.substr(0, 80));
        }
      });
    }
    int reloaded = 0;
    for (; reloaded < kReloads; ++reloaded) {
      // Each reload serves other documents, so every one is seen to replace the server.
      WriteServer("VX Application Web Server", filePort, https,
                  "docs" + std::to_string(reloaded + 1));
      webhost->Signal(SIGHUP);
      if (!webhost->WaitForOutput("documents ", reloaded + 2)) break;
    }
    const int servedDuringReloads = served.load();
    reloading = false;
    for (auto& client : clients) client.join();

    EXPECT_EQ(reloaded, kReloads) << webhost->Output() << webhost->Errors();
    EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first: " << failures.front();
    EXPECT_GT(servedDuringReloads, 0);
    const std::string last = "<h1>VX Application Web Server docs" + std::to_string(kReloads);
    EXPECT_EQ(HttpGet(http, "/").body, last + "</h1>\n") << webhost->Errors();
    EXPECT_EQ(HttpsGet(https, "/", certificate).body, last + "</h1>\n");
    webhost->Signal(SIGTERM);
    EXPECT_EQ(webhost->Wait(), 0) << webhost->Errors();
  }
}

// The hand-over stays inside the process: any other socket finds the address in use while
// webhost listens, before a reload and after it, and free once webhost has stopped.
TEST_F(WebhostTest, AddressStaysInUseForOthersAcrossAReload) {
  if (MachineRegistryExists()) GTEST_SKIP() << "this machine has a registry file of its own";
  Ports ports;
  auto webhost = StartServer(ports);
  const uint16_t http = ports.http, https = ports.https;
  ASSERT_TRUE(webhost->WaitForOutput("documents ")) << webhost->Output() << webhost->Errors();
  for (const uint16_t port : {http, https}) EXPECT_EQ(BindError(port), EADDRINUSE) << port;

  for (int reload = 1; reload <= 2; ++reload) {
    webhost->Signal(SIGHUP);
    ASSERT_TRUE(webhost->WaitForOutput("documents ", reload + 1)) << webhost->Errors();
    for (const uint16_t port : {http, https}) {
      EXPECT_EQ(BindError(port), EADDRINUSE) << "port " << port << ", reload " << reload;
    }
    EXPECT_EQ(HttpGet(http, "/").status, 200);
  }
  webhost->Signal(SIGTERM);
  EXPECT_EQ(webhost->Wait(), 0) << webhost->Errors();
  for (const uint16_t port : {http, https}) EXPECT_EQ(BindError(port), 0) << port;
}

TEST_F(WebhostTest, Sigusr1ReopensARotatedLogAndSigusr2IsIgnored) {
  if (MachineRegistryExists()) GTEST_SKIP() << "this machine has a registry file of its own";
  // The server's documents are missing: each start of it logs a warning, which shows where
  // the log goes.
  const fs::path config = root_ / "logged.conf";
  const fs::path log = root_ / "logs/server.log";
  Ports ports;
  auto webhost = StartOnFreePorts(ports, [&](const Ports& p) {
    WriteFile(config, "Listen 127.0.0.1:" + std::to_string(p.http) + "\nDocuments missing\n");
    return std::vector<std::string>{"--no-register", "--no-certificate", "--log", log.string(),
                                    config.string()};
  });
  ASSERT_TRUE(webhost->WaitForOutput("documents ")) << webhost->Output() << webhost->Errors();

  webhost->Signal(SIGUSR2);
  fs::rename(log, root_ / "logs/server.log.1");
  webhost->Signal(SIGUSR1);
  ASSERT_TRUE(webhost->WaitForOutput("log file reopened"))
      << webhost->Output() << webhost->Errors();
  ASSERT_TRUE(fs::exists(log));
  webhost->Signal(SIGHUP);
  ASSERT_TRUE(webhost->WaitForOutput("documents ", 2)) << webhost->Output() << webhost->Errors();
  EXPECT_NE(ReadFile(log).find("does not exist"), std::string::npos) << ReadFile(log);
  EXPECT_EQ(ReadFile(root_ / "logs/server.log.1").find("does not exist"), std::string::npos);
  webhost->Signal(SIGTERM);
  EXPECT_EQ(webhost->Wait(), 0) << webhost->Errors();
}

TEST_F(WebhostTest, TellsTheServiceManagerWhenReadyReloadingAndStopping) {
  if (MachineRegistryExists()) GTEST_SKIP() << "this machine has a registry file of its own";
  const NotifySocket notify(root_ / "notify");
  environment_["NOTIFY_SOCKET"] = notify.path();
  // A start that fails tells the manager nothing, so a start made again on other ports leaves
  // the messages of the one that serves.
  Ports ports;
  auto webhost = StartServer(ports);
  const uint16_t http = ports.http;

  EXPECT_EQ(notify.Receive(), "READY=1");
  // Ready means listening.
  EXPECT_EQ(HttpGet(http, "/").status, 200);
  webhost->Signal(SIGHUP);
  EXPECT_EQ(notify.Receive().rfind("RELOADING=1\nMONOTONIC_USEC=", 0), 0u);
  EXPECT_EQ(notify.Receive(), "READY=1");
  EXPECT_EQ(HttpGet(http, "/").status, 200);
  webhost->Signal(SIGTERM);
  EXPECT_EQ(notify.Receive(), "STOPPING=1");
  EXPECT_EQ(webhost->Wait(), 0) << webhost->Errors();
}

// The shipped logrotate rule, run by logrotate itself on a folder of the test's own. The
// variables point the rule's script at the test's pid files and at a systemd marker folder.
class LogrotateRuleTest : public WebhostTest {
 protected:
  static constexpr char kLogrotate[] = "/usr/sbin/logrotate";

  void SetUp() override {
    WebhostTest::SetUp();
    fs::create_directories(root_ / "rotated");
    fs::create_directories(root_ / "run");
    fs::create_directories(root_ / "bin");
    std::string rule = ReadFile(LOGROTATE_RULE);
    const std::string shippedPaths = "/var/log/webhost/*.log /var/log/webhost/*/*.log";
    const auto at = rule.find(shippedPaths);
    ASSERT_NE(at, std::string::npos) << rule;
    rule.replace(at, shippedPaths.size(), (root_ / "rotated/*.log").string());
    WriteFile(root_ / "logrotate.conf", rule);
    environment_["WEBHOST_PID_DIR"] = (root_ / "run").string();
    environment_["WEBHOST_SYSTEMD_DIR"] = (root_ / "no-systemd").string();
  }

  RunResult Rotate() {
    return RunToEnd(
        kLogrotate,
        {"-f", "-s", (root_ / "logrotate.state").string(), (root_ / "logrotate.conf").string()},
        environment_, (root_ / "logs").string());
  }

  // Waits for the access log at `path` to hold a line with `text`.
  static bool LogGets(const fs::path& path, const std::string& text) {
    for (int tries = 0; tries < 2000; ++tries) {
      if (ReadFile(path).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST_F(LogrotateRuleTest, RotatesAndTheServerWritesToTheNewFileWithoutSystemd) {
  if (!fs::exists(kLogrotate)) GTEST_SKIP() << "logrotate is not installed";
  if (MachineRegistryExists()) GTEST_SKIP() << "this machine has a registry file of its own";
  const fs::path access = root_ / "rotated/access.log";
  WriteFile(root_ / "docs/site/index.html", "rotated\n");
  const fs::path pidFile = root_ / "run/site.pid";
  Ports ports;
  auto webhost = StartOnFreePorts(ports, [&](const Ports& p) {
    WriteFile(root_ / "site.conf", "Listen 127.0.0.1:" + std::to_string(p.http) +
                                       "\nDocuments docs/site\nAccessLog \"" + access.string() +
                                       "\" format=\"%r %s\"\n");
    return std::vector<std::string>{"--no-register", "--no-certificate", "--pid-file",
                                    pidFile.string(), (root_ / "site.conf").string()};
  });
  const uint16_t http = ports.http;
  ASSERT_TRUE(webhost->WaitForOutput("documents ")) << webhost->Output() << webhost->Errors();
  EXPECT_EQ(ReadFile(pidFile), std::to_string(webhost->pid()) + "\n");

  ASSERT_EQ(HttpGet(http, "/index.html?before").status, 200);
  ASSERT_TRUE(LogGets(access, "GET /index.html?before HTTP/1.0 200"));
  const RunResult rotation = Rotate();
  ASSERT_EQ(rotation.exitCode, 0) << rotation.output << rotation.errors;
  ASSERT_TRUE(webhost->WaitForOutput("log file reopened")) << webhost->Output();

  ASSERT_EQ(HttpGet(http, "/index.html?after").status, 200);
  EXPECT_TRUE(LogGets(access, "GET /index.html?after HTTP/1.0 200")) << ReadFile(access);
  const std::string rotated = ReadFile(root_ / "rotated/access.log.1");
  EXPECT_NE(rotated.find("?before"), std::string::npos) << rotated;
  EXPECT_EQ(rotated.find("?after"), std::string::npos) << rotated;

  webhost->Signal(SIGTERM);
  EXPECT_EQ(webhost->Wait(), 0) << webhost->Errors();
  EXPECT_FALSE(fs::exists(pidFile)) << "the pid file goes with the process";
}

TEST_F(LogrotateRuleTest, FailsLoudlyWhenNoWebhostCanBeSignalled) {
  if (!fs::exists(kLogrotate)) GTEST_SKIP() << "logrotate is not installed";
  const struct {
    const char* name;
    std::string pidFileText;  // empty: no pid file at all
  } cases[] = {
      {"no pid file", ""}, {"not a number", "twelve\n"}, {"a process gone", "999999999\n"}};
  for (const auto& c : cases) {
    WriteFile(root_ / "rotated/error.log", std::string(c.name) + ": a line to rotate\n");
    fs::remove(root_ / "run/site.pid");
    if (!c.pidFileText.empty()) WriteFile(root_ / "run/site.pid", c.pidFileText);
    const RunResult rotation = Rotate();
    EXPECT_NE(rotation.exitCode, 0) << c.name;
    EXPECT_NE(rotation.errors.find("no webhost reopened its logs"), std::string::npos)
        << c.name << ": " << rotation.errors;
  }
}

// systemd cannot run here: a stand-in systemctl on PATH records how the rule calls it.
TEST_F(LogrotateRuleTest, SignalsTheUnitsThroughSystemdWhenItRuns) {
  if (!fs::exists(kLogrotate)) GTEST_SKIP() << "logrotate is not installed";
  fs::create_directories(root_ / "systemd");
  environment_["WEBHOST_SYSTEMD_DIR"] = (root_ / "systemd").string();
  environment_["PATH"] = (root_ / "bin").string() + ":/usr/bin:/bin";
  const fs::path calls = root_ / "systemctl.calls";
  for (const int status : {0, 1}) {
    WriteFile(root_ / "bin/systemctl", "#!/bin/sh\necho \"$*\" >> '" + calls.string() + "'\nexit " +
                                           std::to_string(status) + "\n");
    fs::permissions(root_ / "bin/systemctl", fs::perms::owner_all);
    WriteFile(root_ / "rotated/error.log", "a line to rotate\n");
    fs::remove(calls);
    const RunResult rotation = Rotate();
    EXPECT_EQ(ReadFile(calls), "kill --kill-whom=main --signal=SIGUSR1 webhost@*.service\n");
    if (status == 0) {
      EXPECT_EQ(rotation.exitCode, 0) << rotation.errors;
    } else {
      EXPECT_NE(rotation.exitCode, 0);
      EXPECT_NE(rotation.errors.find("systemctl could not signal"), std::string::npos)
          << rotation.errors;
    }
  }
}

}  // namespace
