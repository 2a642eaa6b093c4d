// The access log as a client sees it: one line per exchange in the route's log, refusals in
// the server's, values the client chose escaped, and no line lost or torn with many workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/appweb/EngineFixture.h"
#include "tests/integration/appweb/TestClient.h"

namespace appweb::testing {
namespace {

// Reads access logs while the server is still running, so a test first waits for the lines it
// expects and then judges their content.
class AccessLogTest : public EngineFixture {
 protected:
  // The log's lines once it holds at least `count` of them (the writer flushes in the
  // background), or what it holds after a generous wait.
  std::vector<std::string> Lines(const std::string& path, size_t count) {
    std::vector<std::string> lines;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
      // Each pass starts over from the beginning of the file, so a line caught half written in one
      // pass is replaced by its full text in the next.
      lines.clear();
      std::ifstream in(path);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < giveUp);
    // After the wait runs out the lines found so far are returned, and the caller's comparison
    // shows what is missing.
    return lines;
  }
};

TEST_F(AccessLogTest, EachExchangeIsOneEscapedLineOfItsRoutesLog) {
  WriteFile("docs/a.txt", "hello");
  WriteFile("docs/api/b.txt", "data");
  const std::string all = dir_ + "/access.log";
  const std::string api = dir_ + "/api.log";
  MaServer* server = StartServer("Listen 127.0.0.1:0\nDocuments \"" + docs_ + "\"\nAccessLog \"" +
                                 all + "\"\n<Route /api>\n  AccessLog \"" + api +
                                 "\" format=\"%m %U%q %>s %b %{Content-Type}o\"\n</Route>\n");
  const int port = Port(server);
  EXPECT_EQ(
      Get(port, "/a.txt", "localhost", "Referer: http://r/\r\nUser-Agent: ua\"x\\\xC3\xA9\r\n")
          .status,
      200);
  EXPECT_EQ(
      Fetch(port, "HEAD /a.txt HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", true).status,
      200);
  EXPECT_EQ(Fetch(port, "GET / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n").status,
            400);
  EXPECT_EQ(Get(port, "/api/b.txt?q=1").status, 200);
  EXPECT_EQ(Get(port, "/api/missing").status, 404);

  // Lines of different workers may reach the file in any order: each is found by its request.
  const std::regex combined(
      R"re(127\.0\.0\.1 - - \[\d{2}/\w{3}/\d{4}:\d{2}:\d{2}:\d{2} [+-]\d{4}\] )re"
      R"re("(.*)" (\d{3}) (\S+) "(.*)" "(.*)")re");
  std::map<std::string, std::vector<std::string>> byRequest;  // status, bytes, referer, agent
  for (const std::string& line : Lines(all, 3)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, combined)) << line;
    byRequest[m[1]] = {m[2], m[3], m[4], m[5]};
  }
  using Fields = std::vector<std::string>;
  EXPECT_EQ(byRequest.size(), 3u);
  EXPECT_EQ(byRequest["GET /a.txt HTTP/1.1"],
            (Fields{"200", "5", "http://r/", R"re(ua\"x\\\xc3\xa9)re"}))
      << "the quote cannot end the field";
  EXPECT_EQ(byRequest["HEAD /a.txt HTTP/1.1"], (Fields{"200", "-", "-", "-"}))
      << "a HEAD answer sends no body";
  EXPECT_EQ(byRequest["GET / HTTP/1.1"].at(0), "400")
      << "a refused request is logged by the server's log";

  std::vector<std::string> apiLines = Lines(api, 2);
  std::sort(apiLines.begin(), apiLines.end());
  EXPECT_EQ(apiLines,
            (std::vector<std::string>{"GET /api/b.txt?q=1 200 4 text/plain; charset=utf-8",
                                      "GET /api/missing 404 110 text/html; charset=utf-8"}));
}

TEST_F(AccessLogTest, ManyWorkersLoseAndTearNoLine) {
  WriteFile("docs/a.txt", "hello");
  const std::string path = dir_ + "/access.log";
  MaServer* server = StartServer("LimitWorkers 8\nListen 127.0.0.1:0\nDocuments \"" + docs_ +
                                 "\"\nAccessLog \"" + path + "\" format=\"%U%q %>s\"\n");
  const int port = Port(server);
  constexpr int kClients = 8, kRequests = 150;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([port, c] {
      Client client(port);
      for (int r = 0; r < kRequests; ++r) {
        std::ostringstream request;
        request << "GET /a.txt?id=" << c << "-" << r << " HTTP/1.1\r\nHost: h\r\n\r\n";
        Reply reply;
        if (!client.Send(request.str()) || !client.Read(reply)) return;
      }
    });
  }
  for (auto& client : clients) client.join();

  const std::vector<std::string> lines = Lines(path, kClients * kRequests);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kClients * kRequests));
  std::set<std::string> seen;
  std::vector<int> next(kClients, 0);
  const std::regex line(R"(/a\.txt\?id=((\d+)-(\d+)) 200)");
  for (const std::string& text : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, line)) << "torn line: " << text;
    EXPECT_TRUE(seen.insert(m[1]).second) << "twice: " << text;
    EXPECT_EQ(std::stoi(m[3]), next[std::stoi(m[2])]++) << "out of order: " << text;
  }
}

TEST_F(AccessLogTest, LinesFollowTheOrderRequestsFinishedInAcrossWorkers) {
  WriteFile("docs/a.txt", "hello");
  const std::string path = dir_ + "/access.log";
  MaServer* server = StartServer("LimitWorkers 8\nListen 127.0.0.1:0\nDocuments \"" + docs_ +
                                 "\"\nAccessLog \"" + path + "\" format=\"%U%q\"\n");
  const int port = Port(server);
  // Each request has a connection of its own, which any worker may take, and the next one
  // starts once the server closed it: the server logs an exchange before it closes, so the
  // lines of one client were queued in the order of its requests.
  constexpr int kClients = 4, kRequests = 40;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([port, c] {
      for (int r = 0; r < kRequests; ++r) {
        Client client(port);
        std::ostringstream request;
        request << "GET /a.txt?id=" << c << "-" << r
                << " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
        Reply reply;
        if (!client.Send(request.str()) || !client.Read(reply) || !client.WaitClosed(5000)) {
          ADD_FAILURE() << "request " << c << "-" << r << " failed";
          return;
        }
      }
    });
  }
  for (auto& client : clients) client.join();
  const std::vector<std::string> lines = Lines(path, kClients * kRequests);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kClients * kRequests));
  std::vector<int> next(kClients, 0);
  const std::regex line(R"(/a\.txt\?id=(\d+)-(\d+))");
  for (const std::string& text : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, line)) << "torn line: " << text;
    EXPECT_EQ(std::stoi(m[2]), next[std::stoi(m[1])]++) << "out of order: " << text;
  }
}

}  // namespace
}  // namespace appweb::testing
