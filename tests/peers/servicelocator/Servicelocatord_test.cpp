/*
 * Starts the real daemon as a child process and talks to it over loopback, checking what clients
 * receive, what the log holds and how the program exits. Each test that serves requests owns a
 * ServicelocatordProcess on a kernel-chosen port, so no tree or port is shared. Publish and
 * Exchange fetch one whole reply, while TestConnection lets a test hold a socket open or read it
 * slowly. The command-line test runs the program through the shell instead, with RunProgram for
 * the status and Output for the text as well.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/peers/servicelocator/ServicelocatordProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

// Both parts must already be percent-escaped, since they are pasted into the request line:
// "s%2Fhttp" publishes the name s/http. A failed exchange gives an empty string, which fails the
// callers' prefix checks.
std::string Publish(std::uint16_t port, const std::string& escapedName,
                    const std::string& escapedValue) {
  return Exchange(port, "GET publish?" + escapedName + "=" + escapedValue + " HTTP/1.0\r\n\r\n");
}

// Gives a wait status, not an exit code, and returns only once the program has ended, so the
// arguments must be ones that make it stop.
int RunProgram(const std::string& arguments) {
  const std::string command =
      std::string(ServicelocatordProcess::Program()) + " " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str());
}

// What the program prints on standard output, and its wait status.
std::pair<std::string, int> Output(const std::string& arguments) {
  const std::string command = std::string(ServicelocatordProcess::Program()) + " " + arguments;
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char chunk[256];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) out += chunk;
  // The loop above has read to end of file, so pclose only has to wait for the exit and collect
  // its status.
  return {out, pclose(pipe)};
}

TEST(Servicelocatord, CommandLine) {
  const auto [help, helpStatus] = Output("--help");
  EXPECT_EQ(helpStatus, 0);
  for (const char* option : {"--max-name BYTES", "--max-entries N", "--max-value BYTES"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  const auto [version, versionStatus] = Output("--version");
  EXPECT_EQ(versionStatus, 0);
  EXPECT_EQ(version, "servicelocatord " WEBHOST_VERSION "\n");
  for (const char* bad : {"--port 70000", "--port x", "--port", "--bogus 1", "--client-timeout 0",
                          "--listen not-an-address --port 0", "--max-name 0", "--max-value x"}) {
    const int status = RunProgram(bad);
    ASSERT_TRUE(WIFEXITED(status)) << bad;
    EXPECT_NE(WEXITSTATUS(status), 0) << bad;
  }
}

TEST(Servicelocatord, ServesLogsAndStopsCleanlyOnSignals) {
  // Stop ends the daemon, so each signal gets a fresh one.
  for (const int signal : {SIGTERM, SIGINT}) {
    ServicelocatordProcess service;
    // With a start position of 0, rfind can match only at the front, which makes it a starts-with
    // test.
    EXPECT_EQ(Publish(service.port(), "s%2Fhttp", "v1").rfind("HTTP/1.0 200 ", 0), 0u);
    // A successful lookup is answered with the bare value and no status line, so the whole reply
    // is compared; a miss does carry a status line.
    EXPECT_EQ(Exchange(service.port(), "GET /s/http HTTP/1.0\r\n\r\n"), "v1");
    EXPECT_EQ(Exchange(service.port(), "GET /s/none HTTP/1.0\r\n\r\n").rfind("HTTP/1.0 404 ", 0),
              0u);
    const int status = service.Stop(signal);
    ASSERT_TRUE(WIFEXITED(status)) << signal;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Read after Stop has seen the exit, when the daemon can write no more. The log shows the name
    // decoded, as s/http.
    const std::string log = service.Log();
    EXPECT_NE(log.find(" 200 publish \"s/http\"\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" 200 get \"s/http\"\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" 404 get \"s/none\"\n"), std::string::npos) << log;
  }
}

TEST(Servicelocatord, HostileClientsAreAnsweredOrDroppedWhileOthersAreServed) {
  ServicelocatordProcess service(
      {"--port", "0", "--client-timeout", "5000", "--max-request", "1024"});
  const std::uint16_t port = service.port();
  ASSERT_EQ(Publish(port, "keep", "kept").rfind("HTTP/1.0 200 ", 0), 0u);

  // TestConnection cannot be copied or moved, so the vector holds pointers.
  std::vector<std::unique_ptr<TestConnection>> silent;
  for (int i = 0; i < 20; ++i) silent.push_back(std::make_unique<TestConnection>(port));
  TestConnection partial(port);
  partial.Send("GET publish?never=finished");
  TestConnection oversize(port);
  // These 4108 bytes contain no line end, so the refusal has to come from the 1024-byte limit and
  // not from a finished head.
  oversize.Send("GET publish?" + std::string(4096, 'A'));
  TestConnection junk(port);
  // The explicit length keeps the bytes after the first NUL, where construction from a plain C
  // string would stop.
  junk.Send(std::string("\x16\x03\x01\x00\xFF\0\0junk\r\n\r\n", 16));
  TestConnection badEscape(port);
  // "%Zb" is not a hex escape. The request names the existing entry, so a publish wrongly carried
  // out would show in the last lookup of "keep".
  badEscape.Send("GET publish?keep=%Zbroken HTTP/1.0\r\n\r\n");
  TestConnection neverReads(port);
  neverReads.Send("GET / HTTP/1.0\r\n\r\n");

  // Everyone else is served at once, hostile clients notwithstanding: before any of them
  // reaches its time limit and is dropped.
  EXPECT_EQ(Exchange(port, "GET /keep HTTP/1.0\r\n\r\n", 10000), "kept");
  for (TestConnection* c : {silent.front().get(), &partial}) {
    // An empty read alone does not tell silence from a close, so closed() is checked too. The
    // lookup above may take up to 10 s, twice the client limit, and only this check shows it did
    // not wait for the drops.
    EXPECT_EQ(c->ReadSome(1, 0), "");
    EXPECT_FALSE(c->closed()) << "served while the hostile clients were still held";
  }

  for (TestConnection* c : {&oversize, &junk, &badEscape}) {
    const std::string reply = c->ReadAll(10000);
    EXPECT_EQ(reply.rfind("HTTP/1.0 400 ", 0), 0u) << reply;
    EXPECT_TRUE(c->closed());
  }
  for (TestConnection* c : {silent.front().get(), silent.back().get(), &partial}) {
    // Clients that never finish a head get no reply, just a close; 20 s leaves ample room for the
    // 5 s limit.
    EXPECT_EQ(c->ReadAll(20000), "");
    EXPECT_TRUE(c->closed());
  }
  // The tree is intact after all of it.
  EXPECT_EQ(Exchange(port, "GET /keep HTTP/1.0\r\n\r\n"), "kept");
  EXPECT_NE(service.Log().find("dropped: time limit"), std::string::npos);
}

TEST(Servicelocatord, AReaderThatKeepsTakingTheListGetsAllOfItPastTheTimeLimit) {
  // Wide enough that a loaded machine pausing either process cannot pass for a stalled reader.
  constexpr int kTimeLimitMs = 2500;
  ServicelocatordProcess service({"--port", "0", "--client-timeout", std::to_string(kTimeLimitMs)});
  constexpr int kEntries = 2000;
  for (int i = 0; i < kEntries; ++i) {
    // The four-digit prefix, 1000 to 2999, keeps the names distinct. Each '<' is listed as "&lt;",
    // so the names alone make 2000 x 1000 x 4 = 8,000,000 bytes.
    ASSERT_EQ(Publish(service.port(), std::to_string(1000 + i) + std::string(1000, '<'), "1")
                  .rfind("HTTP/1.0 200 ", 0),
              0u);
  }
  // About 8 MB of list, more than the kernel buffers hold, taken a little at a time with pauses
  // that add up to well past the time limit; no single piece waits anywhere near it.
  TestConnection slow(service.port(), 16 * 1024);
  slow.Send("GET / HTTP/1.0\r\n\r\n");
  const auto start = Clock::now();
  std::string list;
  // At most 8192 bytes a turn means at least 977 turns for 8,000,000 bytes, and their 5 ms pauses
  // add up to about 4.9 s against a limit of 2.5 s. The cap on reads keeps the loop finite if the
  // server never closes.
  for (int reads = 0; reads < 100000 && !slow.closed(); ++reads) {
    list += slow.ReadSome(8192, 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(Clock::now() - start, std::chrono::milliseconds(kTimeLimitMs));
  // The closing markup is 24 characters long; a shorter list is compared whole, because substr
  // would throw on the wrapped-around position.
  EXPECT_EQ(list.size() > 24 ? list.substr(list.size() - 24) : list, "</table>\n</body></html>\n");
  std::size_t rows = 0;
  for (std::size_t at = list.find("<tr><td>"); at != std::string::npos;
       at = list.find("<tr><td>", at + 1)) {
    ++rows;
  }
  EXPECT_EQ(rows, static_cast<std::size_t>(kEntries));
  EXPECT_EQ(service.Log().find("dropped"), std::string::npos) << service.Log();
}

TEST(Servicelocatord, ManyConcurrentPublishersAllLand) {
  ServicelocatordProcess service;
  constexpr int kThreads = 16;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  // Each thread writes only its own element and the sums are read after the joins, so no lock is
  // needed.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string name = "c%2F" + std::to_string(t) + "%2F" + std::to_string(i);
        // Values are unique because i stays below 1000: thread 3 stores 3007 under c/3/7.
        if (Publish(service.port(), name, std::to_string(t * 1000 + i)).rfind("HTTP/1.0 200 ", 0) !=
            0) {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(Exchange(service.port(), "GET /c/" + std::to_string(t) + "/7 HTTP/1.0\r\n\r\n"),
              std::to_string(t * 1000 + 7));
  }
  // All names lie below "c", so one request must remove 16 x 25 = 400 entries.
  const std::string deleted = Exchange(service.port(), "GET deletetree?c HTTP/1.0\r\n\r\n");
  EXPECT_NE(deleted.find("Deleted " + std::to_string(kThreads * kEach)), std::string::npos);
}

}  // namespace
