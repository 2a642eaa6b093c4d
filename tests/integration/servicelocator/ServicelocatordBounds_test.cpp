// The daemon under clients that try to exhaust it: a tree full of maximal names whose list
// takes tens of megabytes, clients that ask for it and never read, others that read it again
// and again. The bound is an outcome: the daemon's peak resident memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/servicelocator/ServicelocatordProcess.h"

namespace {

constexpr int kEntries = 10000;
constexpr std::size_t kMaxName = 1024;
constexpr int kSilentClients = 20;
constexpr int kReaders = 3;
constexpr int kReadsEach = 2;
constexpr long kMemoryBoundKb = 64 * 1024;

// A field of /proc/PID/status in kB ("VmHWM", "VmRSS"), or -1.
long StatusKb(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Names at the limit that grow the most when escaped for HTML ('"' becomes "&quot;").
std::string MaximalName(int i) {
  std::string name = std::to_string(100000 + i);
  name.resize(kMaxName, '"');
  return name;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

void PublishMaximalNames(std::uint16_t port) {
  constexpr int kPublishers = 4;
  std::vector<std::thread> publishers;
  for (int p = 0; p < kPublishers; ++p) {
    publishers.emplace_back([port, p] {
      for (int i = p; i < kEntries; i += kPublishers) {
        const std::string reply = Exchange(
            port, "GET publish?" + MaximalName(i) + "=Mapping%3D8080%0D%0A HTTP/1.0\r\n\r\n");
        ASSERT_EQ(reply.rfind("HTTP/1.0 200 ", 0), 0u) << i << ": " << reply;
      }
    });
  }
  for (std::thread& publisher : publishers) publisher.join();
}

TEST(ServicelocatordBounds, ClientsThatDoNotReadAreDroppedAndMemoryStaysBounded) {
  ServicelocatordProcess service({"--port", "0", "--client-timeout", "2000", "--max-name",
                                  std::to_string(kMaxName), "--max-entries",
                                  std::to_string(kEntries)});
  const std::uint16_t port = service.port();
  PublishMaximalNames(port);
  ASSERT_EQ(Exchange(port, "GET publish?one%20more=1 HTTP/1.0\r\n\r\n").rfind("HTTP/1.0 503 ", 0),
            0u);
  ASSERT_EQ(Exchange(port, "GET publish?" + MaximalName(0) + "%22=1 HTTP/1.0\r\n\r\n")
                .rfind("HTTP/1.0 400 ", 0),
            0u);

  std::vector<std::unique_ptr<TestConnection>> silent;
  for (int i = 0; i < kSilentClients; ++i) {
    silent.push_back(std::make_unique<TestConnection>(port));
    silent.back()->Send(i % 2 == 0 ? "GET / HTTP/1.0\r\n\r\n"
                                   : "GET /?format=json HTTP/1.0\r\n\r\n");
  }
  std::vector<std::thread> readers;
  std::vector<std::size_t> rows(kReaders * kReadsEach, 0);
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      for (int i = 0; i < kReadsEach; ++i) {
        const std::string list = Exchange(port, "GET / HTTP/1.0\r\n\r\n", 10000);
        if (list.size() > 64 &&
            list.compare(list.size() - 24, 24, "</table>\n</body></html>\n") == 0) {
          rows[r * kReadsEach + i] = Count(list, "<tr><td>");
        }
      }
    });
  }
  // Lookups are answered all the while.
  for (const int i : {0, 4321, kEntries - 1}) {
    EXPECT_EQ(Exchange(port, "GET /" + MaximalName(i) + " HTTP/1.0\r\n\r\n"), "Mapping=8080\r\n");
  }
  for (std::thread& reader : readers) reader.join();
  for (const std::size_t count : rows) EXPECT_EQ(count, static_cast<std::size_t>(kEntries));

  // Every client that never read is dropped at its time limit, and sees its connection end.
  for (int wait = 0; wait < 300 && Count(service.Log(), "dropped: not reading the reply") <
                                       static_cast<std::size_t>(kSilentClients);
       ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(Count(service.Log(), "dropped: not reading the reply"),
            static_cast<std::size_t>(kSilentClients));
  EXPECT_EQ(Exchange(port, "GET /" + MaximalName(7) + " HTTP/1.0\r\n\r\n"), "Mapping=8080\r\n");

  const long peakKb = StatusKb(service.pid(), "VmHWM");
  ASSERT_GT(peakKb, 0);
  RecordProperty("daemon_peak_kb", static_cast<int>(peakKb));
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine make the peak meaningless; "
               << "peak " << peakKb << " kB";
#else
  EXPECT_LT(peakKb, kMemoryBoundKb);
#endif
}

}  // namespace
