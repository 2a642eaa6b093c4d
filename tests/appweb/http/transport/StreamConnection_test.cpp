#include "appweb/http/internal/transport/StreamConnection.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "appweb/http/internal/handlers/FileCache.h"
#include "appweb/model/internal/Endpoint.h"
#include "appweb/model/internal/Host.h"
#include "appweb/model/internal/Route.h"
#include "tests/appweb/http/transport/Http2Client.h"
#include "tests/appweb/http/transport/TestStream.h"

namespace appweb::http::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string kGet = "GET /a.txt HTTP/1.1\r\nHost: h\r\n\r\n";
const std::string kGetBig = "GET /big.bin HTTP/1.1\r\nHost: h\r\n\r\n";
const std::string kGetLast = "GET /a.txt HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
const std::string kChunkedPost =
    "POST /a.txt HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n";
constexpr size_t kBigFile = 100 * 1024;

ConnectionLimits TestLimits() {
  ConnectionLimits limits;
  limits.keepAliveMax = 100;
  limits.parseTimeout = seconds(5);
  limits.inactivityTimeout = seconds(30);
  limits.requestTimeout = seconds(60);
  return limits;
}

// The statuses of the complete responses in `out`, in order (100 Continue included).
std::vector<int> Statuses(const std::string& out) {
  std::vector<int> statuses;
  size_t at = 0;
  while (out.compare(at, 9, "HTTP/1.1 ") == 0) {
    size_t end = out.find("\r\n\r\n", at);
    if (end == std::string::npos) break;
    std::string head = out.substr(at, end + 4 - at);
    int status = std::stoi(head.substr(9, 3));
    std::smatch length;
    size_t body = 0;
    if (status != 100 && std::regex_search(head, length, std::regex("Content-Length: (\\d+)"))) {
      body = std::stoul(length[1]);
    }
    if (end + 4 + body > out.size()) break;
    statuses.push_back(status);
    at = end + 4 + body;
  }
  return statuses;
}

// The output with its Date fields taken out: two runs may straddle a second.
std::string WithoutDates(const std::string& out) {
  return std::regex_replace(out, std::regex("Date: [^\r]*\r\n"), "");
}

// One connection of an endpoint serving a scratch folder, over a scripted peer, on a loop the
// test polls, with the clock standing still until the test moves it.
class StreamConnectionTest : public ::testing::Test {
 protected:
  using Plain = StreamConnection<PlainTestStream, TestClock>;
  using Secure = StreamConnection<SecureTestStream, TestClock>;
  using Http2 = StreamConnection<Http2TestStream, TestClock>;

  void SetUp() override {
    ASSERT_NE(mprCreate(0, nullptr, MPR_USER_EVENTS_THREAD), nullptr);
    mprSetLogFile(nullptr);
    char pattern[] = "/tmp/appweb_connection_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    std::filesystem::create_directories(root_ + "/docs");
    std::ofstream(root_ + "/docs/a.txt") << "hello";
    big_.resize(kBigFile);
    for (size_t i = 0; i < big_.size(); ++i) big_[i] = static_cast<char>('a' + i % 26);
    std::ofstream(root_ + "/docs/big.bin", std::ios::binary) << big_;
    limits_ = std::make_shared<HttpLimits>();
    endpoint_ = MakeEndpoint(std::make_shared<Http>(), "127.0.0.1", 80, limits_, nullptr);
    auto host = MakeHost("main", limits_);
    httpSetRouteDir(DefaultRoute(host.get()), (root_ + "/docs").c_str());
    AddHost(endpoint_.get(), host);
    state_ = std::make_shared<EndpointState>();
    shard_ = std::make_unique<EndpointState::Shard>(loop_);
    peer_ = NewPeer();
  }

  void TearDown() override {
    // A connection's pending operations hold it, and its stream holds them: the peers hang up,
    // so that every connection ends as it would on a socket.
    for (auto& peer : peers_) peer->Fail(boost::asio::error::eof);
    Settle();
    connections_.clear();
    mprDestroy(MPR_EXIT_NORMAL);
    std::filesystem::remove_all(root_);
  }

  std::shared_ptr<Peer> NewPeer() {
    peers_.push_back(std::make_shared<Peer>(loop_));
    return peers_.back();
  }

  template <class C = Plain>
  std::shared_ptr<C> Connect(ConnectionLimits limits = TestLimits(), int refusal = 0) {
    auto context = std::make_shared<const ConnectionContext>(
        ConnectionContext{endpoint_, state_, nullptr, limits});
    auto c =
        std::make_shared<C>(typename C::StreamType(peer_), context, *shard_, std::nullopt, refusal);
    connections_.push_back(c);
    c->Start();
    Settle();
    return c;
  }

  // Runs every completion that is ready.
  void Settle() {
    do {
      loop_.restart();
    } while (loop_.poll() > 0);
  }

  void Send(const std::string& bytes) {
    peer_->Send(bytes);
    Settle();
  }

  std::vector<int> Answers() const { return Statuses(peer_->written); }

  // Carries the HTTP/2 client's bytes to the connection (as arrived at `arrived`) and what the
  // connection wrote back, until neither has more to say.
  void Converse(Http2Client& client, ReceiveTime arrived = kNoStamp) {
    for (int round = 0; round < 100000; ++round) {
      std::string out = client.Outgoing();
      if (!out.empty()) peer_->Send(out, arrived);
      Settle();
      std::string written = std::exchange(peer_->written, {});
      if (!written.empty()) client.Incoming(written);
      if (out.empty() && written.empty()) return;
    }
    ADD_FAILURE() << "the connection and the client never went quiet";
  }

  // The deadline the connection published, from now.
  template <class C>
  static TestClock::time_point::duration Left(const C& c) {
    return TestClock::time_point(TestClock::time_point::duration(c.deadline)) - TestClock::now();
  }

  boost::asio::io_context loop_;
  std::string root_;
  std::string big_;
  std::shared_ptr<HttpLimits> limits_;
  std::shared_ptr<HttpEndpoint> endpoint_;
  std::shared_ptr<EndpointState> state_;
  std::unique_ptr<EndpointState::Shard> shard_;
  std::shared_ptr<Peer> peer_;
  std::vector<std::shared_ptr<Peer>> peers_;
  std::vector<std::shared_ptr<Connection>> connections_;
};

TEST_F(StreamConnectionTest, TheHostSeesEachPhaseOfEachRequest) {
  auto c = Connect();
  EXPECT_EQ(c->phase(), Phase::kIdle);
  EXPECT_EQ(c->record().state, HTTP_STATE_BEGIN);

  // A request that has arrived but is not read yet counts as busy for the host's idle wait.
  peer_->Send("GET /a.txt HTTP/1.1\r\n");
  c->NoteStop();
  EXPECT_EQ(c->record().state, HTTP_STATE_CONNECTED);
  Settle();
  EXPECT_EQ(c->phase(), Phase::kHeader);
  EXPECT_EQ(c->record().state, HTTP_STATE_FIRST);

  peer_->Block();
  Send("Host: h\r\n\r\n");
  EXPECT_EQ(c->phase(), Phase::kRespond);
  EXPECT_EQ(c->record().state, HTTP_STATE_RUNNING);
  EXPECT_TRUE(peer_->written.empty());

  peer_->Open();
  Settle();
  EXPECT_EQ(Answers(), std::vector<int>{200});
  EXPECT_EQ(c->phase(), Phase::kIdle);
  EXPECT_EQ(c->record().state, HTTP_STATE_BEGIN);

  // A body that cannot change the answer is read after it.
  Send("POST /a.txt HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nab");
  EXPECT_EQ(Answers(), (std::vector<int>{200, 405}));
  EXPECT_EQ(c->phase(), Phase::kBody);
  EXPECT_EQ(c->record().state, HTTP_STATE_CONTENT);
  Send("cdefghij");
  EXPECT_EQ(c->phase(), Phase::kIdle);
  EXPECT_EQ(c->record().state, HTTP_STATE_BEGIN);

  Send(kGetLast);
  EXPECT_EQ(Answers(), (std::vector<int>{200, 405, 200}));
  EXPECT_TRUE(c->closed());
  EXPECT_EQ(c->record().state, HTTP_STATE_COMPLETE);
}

struct TimeoutCase {
  const char* name;
  std::function<void(ConnectionLimits&)> limits;
  std::function<void(Peer&)> script;
  Phase phase;  // where the connection waits when the time runs out
  TestClock::duration timeout;
};

TEST_F(StreamConnectionTest, EachTimeoutClosesAtItsDeadlineAndNotBefore) {
  auto none = [](ConnectionLimits&) {};
  auto noInactivity = [](ConnectionLimits& l) { l.inactivityTimeout = l.inactivityTimeout.max(); };
  auto unread = [](Peer& p) {
    p.Block();
    p.Send(kGet);
  };
  const TimeoutCase cases[] = {
      {"no first request (parse)", none, [](Peer&) {}, Phase::kIdle, seconds(5)},
      {"half a header (parse)", none, [](Peer& p) { p.Send("GET /a.txt HTTP/1.1\r\n"); },
       Phase::kHeader, seconds(5)},
      {"idle keep-alive (inactivity)", none, [](Peer& p) { p.Send(kGet); }, Phase::kIdle,
       seconds(30)},
      {"answer not taken (inactivity)", none, unread, Phase::kRespond, seconds(30)},
      {"answer not taken (request)", noInactivity, unread, Phase::kRespond, seconds(60)},
      // 2 KiB of body earn two seconds beyond the parse timeout's grace.
      {"slow chunked body (rate)", none,
       [](Peer& p) { p.Send(kChunkedPost + "\r\n100000\r\n" + std::string(2048, 'x')); },
       Phase::kBody, seconds(7)},
      {"slow length body (rate)", noInactivity,
       [](Peer& p) {
         p.Send("POST /a.txt HTTP/1.1\r\nHost: h\r\nContent-Length: 9000\r\n\r\n" +
                std::string(1024, 'x'));
       },
       Phase::kBody, seconds(6)},
      {"lingering", none, [](Peer& p) { p.Send(kGetLast + "junk"); }, Phase::kLinger, kLingerTime},
  };
  for (const TimeoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    peer_ = NewPeer();
    ConnectionLimits limits = TestLimits();
    c.limits(limits);
    auto connection = Connect(limits);
    c.script(*peer_);
    Settle();
    ASSERT_EQ(connection->phase(), c.phase);
    // The published deadline may be an earlier one; Expire publishes the real one.
    EXPECT_LE(Left(*connection), c.timeout);
    connection->Expire();
    EXPECT_EQ(Left(*connection), c.timeout);
    TestClock::Advance(c.timeout - milliseconds(1));
    connection->Expire();
    EXPECT_FALSE(connection->closed());
    TestClock::Advance(milliseconds(1));
    connection->Expire();
    EXPECT_TRUE(connection->closed());
  }
}

TEST_F(StreamConnectionTest, ProgressOnALongAnswerPutsTheDeadlineOff) {
  peer_->writeLimit = 4096;
  peer_->Block();
  auto c = Connect();
  Send(kGetBig);
  ASSERT_EQ(c->phase(), Phase::kRespond);
  TestClock::Advance(seconds(20));
  peer_->OpenFor(50000);
  Settle();
  c->Expire();
  EXPECT_EQ(Left(*c), seconds(30));
  TestClock::Advance(seconds(20));
  c->Expire();
  EXPECT_FALSE(c->closed());
  peer_->Open();
  Settle();
  EXPECT_EQ(Answers(), std::vector<int>{200});
  EXPECT_TRUE(peer_->written.substr(peer_->written.size() - kBigFile) == big_);
  EXPECT_TRUE(peer_->noDelay);
}

struct FaultCase {
  const char* name;
  std::function<void(Peer&)> script;
  std::vector<int> answers;  // complete answers written before the connection closed
};

TEST_F(StreamConnectionTest, AReadOrWriteErrorAtAnyPointClosesTheConnection) {
  const ErrorCode reset = boost::asio::error::connection_reset;
  const ErrorCode eof = boost::asio::error::eof;
  const FaultCase cases[] = {
      {"read error before the first byte", [&](Peer& p) { p.Fail(reset); }, {}},
      {"peer gone mid-header",
       [&](Peer& p) {
         p.Send("GET /a.txt HT");
         p.Fail(eof);
       },
       {}},
      {"read error while a body is dropped",
       [&](Peer& p) {
         p.Send("POST /a.txt HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nab");
         p.Fail(reset);
       },
       {405}},
      {"read error while lingering",
       [&](Peer& p) {
         p.Send(kGetLast + "junk");
         p.Fail(reset);
       },
       {200}},
      {"peer gone after a keep-alive answer",
       [&](Peer& p) {
         p.Send(kGet);
         p.Fail(eof);
       },
       {200}},
      {"write error on the head",
       [&](Peer& p) {
         p.failWritesAfter = 0;
         p.Send(kGet);
       },
       {}},
      {"write error after short writes",
       [&](Peer& p) {
         p.writeLimit = 10;
         p.failWritesAfter = 50;
         p.Send(kGet);
       },
       {}},
      {"write error during sendfile",
       [&](Peer& p) {
         p.failWritesAfter = 20000;
         p.Send(kGetBig);
       },
       {}},
      {"write error on the second of two pipelined answers",
       [&](Peer& p) {
         p.failWritesAfter = 300;
         p.Send(kGet + kGetBig);
       },
       {200}},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    peer_ = NewPeer();
    auto connection = Connect();
    c.script(*peer_);
    Settle();
    EXPECT_TRUE(connection->closed());
    EXPECT_TRUE(peer_->closed);
    EXPECT_EQ(Answers(), c.answers);
  }
}

TEST_F(StreamConnectionTest, PipelinedAnswersDoNotDependOnHowTheBytesAreSplit) {
  const std::string batch = kGet + "GET /a.txt HTTP/1.1\r\nHost: h\r\nRange: bytes=1-2\r\n\r\n" +
                            kGetBig + "GET /missing HTTP/1.1\r\nHost: h\r\n\r\n" + kGetLast;
  Connect();
  Send(batch);
  const std::string reference = WithoutDates(peer_->written);
  ASSERT_EQ(Statuses(reference), (std::vector<int>{200, 206, 200, 404, 200}));
  struct Split {
    size_t readPiece;
    size_t writeLimit;
  };
  for (Split split : {Split{1, SIZE_MAX}, Split{7, 13}, Split{4096, 1000}, Split{SIZE_MAX, 1}}) {
    SCOPED_TRACE(std::to_string(split.readPiece) + " " + std::to_string(split.writeLimit));
    peer_ = NewPeer();
    peer_->readPiece = split.readPiece;
    peer_->writeLimit = split.writeLimit;
    auto c = Connect();
    Send(batch);
    EXPECT_TRUE(WithoutDates(peer_->written) == reference) << Statuses(peer_->written).size();
    EXPECT_TRUE(c->closed());
  }
}

// The last answer of a connection is sent as followed by more (its FIN, which the close or
// the half-close right after it sends), so that the two share a packet; no other answer waits.
TEST_F(StreamConnectionTest, OnlyTheAnswerThatEndsTheConnectionWaitsForItsFin) {
  auto c = Connect();
  Send(kGet + kGet);
  EXPECT_EQ(Answers(), (std::vector<int>{200, 200}));
  EXPECT_EQ(peer_->moreWrites, 0);
  Send(kGetLast);
  EXPECT_EQ(peer_->moreWrites, 1);
  EXPECT_TRUE(c->closed());

  peer_ = NewPeer();
  auto lingering = Connect();
  Send(kGetLast + "GET /a.txt HTTP/1.1\r\n");
  EXPECT_EQ(peer_->moreWrites, 1);
  EXPECT_TRUE(peer_->sendShut);

  peer_ = NewPeer();
  auto secure = Connect<Secure>();
  Send(kGetLast);
  EXPECT_EQ(peer_->moreWrites, 0) << "a TLS stream ends with close_notify, which pushes it out";
  EXPECT_TRUE(secure->closed());
}

TEST_F(StreamConnectionTest, AClosingAnswerWithUnreadInputLingersUntilThePeerIsDone) {
  auto c = Connect();
  Send(kGetLast + "GET /a.txt HTTP/1.1\r\n");
  EXPECT_EQ(Answers(), std::vector<int>{200});
  EXPECT_TRUE(peer_->sendShut);
  EXPECT_EQ(c->phase(), Phase::kLinger);
  EXPECT_EQ(c->record().state, HTTP_STATE_BEGIN);
  Send("Host: h\r\n\r\n" + kGet);
  EXPECT_EQ(Answers(), std::vector<int>{200});
  EXPECT_FALSE(c->closed());
  peer_->Fail(boost::asio::error::eof);
  Settle();
  EXPECT_TRUE(c->closed());
}

struct ContinueCase {
  const char* name;
  std::string header;
  std::string body;
  std::vector<int> answers;  // after the header
  bool carriesOn;            // the connection serves the next request
};

TEST_F(StreamConnectionTest, AGoAheadPrecedesAnEarlyAnswerWhoseBodyIsThenRead) {
  const std::string expect = "Expect: 100-continue\r\n";
  const ContinueCase cases[] = {
      {"length body",
       "POST /a.txt HTTP/1.1\r\nHost: h\r\n" + expect + "Content-Length: 5\r\n\r\n",
       "hello",
       {100, 405},
       true},
      {"chunked body", kChunkedPost + expect + "\r\n", "5\r\nhello\r\n0\r\n\r\n", {100, 405}, true},
      {"answer that closes",
       "POST /a.txt HTTP/1.1\r\nHost: h\r\nConnection: close\r\n" + expect +
           "Content-Length: 5\r\n\r\n",
       "hello",
       {405},
       false},
      {"body too long to drop",
       "POST /a.txt HTTP/1.1\r\nHost: h\r\n" + expect + "Content-Length: 1000000\r\n\r\n",
       "hello",
       {405},
       false},
  };
  for (const ContinueCase& c : cases) {
    SCOPED_TRACE(c.name);
    peer_ = NewPeer();
    auto connection = Connect();
    Send(c.header);
    EXPECT_EQ(Answers(), c.answers);
    Send(c.body + kGet);
    std::vector<int> all = c.answers;
    if (c.carriesOn) all.push_back(200);
    EXPECT_EQ(Answers(), all);
    EXPECT_EQ(connection->phase(), c.carriesOn ? Phase::kIdle : Phase::kLinger);
  }
}

TEST_F(StreamConnectionTest, AChunkedBodyIsAnsweredAtItsHeaderAndDroppedBoundedly) {
  // The answer does not wait for the body.
  auto c = Connect();
  Send(kChunkedPost + "\r\n");
  EXPECT_EQ(Answers(), std::vector<int>{405});
  EXPECT_EQ(c->phase(), Phase::kBody);
  Send("3\r\nabc\r\n0\r\n\r\n" + kGet);
  EXPECT_EQ(Answers(), (std::vector<int>{405, 200}));
  EXPECT_EQ(c->phase(), Phase::kIdle);

  // A body that goes on past what is worth dropping ends the connection.
  Send(kChunkedPost + "\r\n");
  Send("100000\r\n" + std::string(kMaxDiscardedBody + 1, 'x'));
  EXPECT_EQ(Answers(), (std::vector<int>{405, 200, 405}));
  EXPECT_EQ(c->phase(), Phase::kLinger);

  // A framing error after the answer ends it too, with no second answer.
  peer_ = NewPeer();
  c = Connect();
  Send(kChunkedPost + "\r\n");
  Send("zz\r\n" + kGet);
  EXPECT_EQ(Answers(), std::vector<int>{405});
  EXPECT_EQ(c->phase(), Phase::kLinger);

  // What came with the header is read first: a body over the limit there is answered as such.
  limits_->receiveBodySize = 16;
  peer_ = NewPeer();
  c = Connect();
  Send(kChunkedPost + "\r\n10\r\n0123456789abcdef\r\n1\r\nx\r\n0\r\n\r\n");
  EXPECT_EQ(Answers(), std::vector<int>{413});
}

// A wait for the next request may complete before anything arrived: the read that finds
// nothing leaves the connection waiting with no buffer, before its first request and after.
TEST_F(StreamConnectionTest, AWakeThatFindsNothingLeavesNoBufferHeld) {
  peer_->earlyWakes = 1;
  auto c = Connect();
  EXPECT_FALSE(c->holdsInput());
  // The wait after the answer completes early.
  peer_->earlyWakes = 1;
  Send(kGet);
  EXPECT_EQ(Answers(), std::vector<int>{200});
  EXPECT_EQ(peer_->earlyWakes, 0);
  EXPECT_FALSE(c->holdsInput());
  EXPECT_EQ(c->phase(), Phase::kIdle);
  Send(kGet);
  EXPECT_EQ(Answers(), (std::vector<int>{200, 200}));
}

TEST_F(StreamConnectionTest, ARequestCarriesTheStampOfTheReadThatCompletedIt) {
  // The file cache keeps a file only once its last change lies a second behind it.
  std::ofstream(root_ + "/docs/settled.txt") << "kept";
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const std::string get = "GET /settled.txt HTTP/1.1\r\nHost: h\r\n\r\n";
  const ReceiveTime past = std::chrono::system_clock::now() - std::chrono::minutes(1);
  const ReceiveTime future = std::chrono::system_clock::now() + std::chrono::minutes(1);
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, ReceiveTime>> pieces;
    uint64_t looks;  // how many times the cache looks at the file for the request
  };
  const Case cases[] = {
      {"the first", {{get, past}}, 1},
      {"one that arrived before that look", {{get, past}}, 0},
      {"one read with no stamp", {{get, kNoStamp}}, 1},
      {"one completed by a later read", {{get.substr(0, 9), past}, {get.substr(9), future}}, 1},
  };
  auto c = Connect();
  FileCache& cache = FileCache::ForThisThread();
  size_t answers = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const uint64_t before = cache.looks();
    for (const auto& [bytes, stamp] : k.pieces) {
      peer_->Send(bytes, stamp);
      Settle();
    }
    EXPECT_EQ(Answers().size(), ++answers);
    EXPECT_EQ(cache.looks() - before, k.looks);
  }
  EXPECT_FALSE(c->closed());

  // Over HTTP/2 the streams of a read take its stamp (and share a look as one moment).
  peer_ = NewPeer();
  auto h2 = Connect<Http2>();
  Http2Client client;
  struct Round {
    const char* what;
    int streams;
    ReceiveTime stamp;
    uint64_t looks;
  };
  const Round rounds[] = {
      {"two streams of one read after every look", 2, future, 1},
      {"a later read whose bytes came before that look", 1, past, 0},
      {"a read with no stamp", 1, kNoStamp, 1},
  };
  for (const Round& r : rounds) {
    SCOPED_TRACE(r.what);
    const uint64_t before = cache.looks();
    std::vector<int32_t> ids;
    for (int i = 0; i < r.streams; ++i) ids.push_back(client.Get("/settled.txt"));
    Converse(client, r.stamp);
    for (int32_t id : ids) EXPECT_EQ(client.Of(id).body, "kept");
    EXPECT_EQ(cache.looks() - before, r.looks);
  }
  EXPECT_FALSE(h2->closed());
}

TEST_F(StreamConnectionTest, ARefusedConnectionAnswersItsFirstRequestAndCloses) {
  auto c = Connect(TestLimits(), kServiceUnavailable);
  Send(kGet + kGet);
  EXPECT_EQ(Answers(), std::vector<int>{503});
  EXPECT_NE(peer_->written.find("Retry-After: 1\r\n"), std::string::npos);
  EXPECT_EQ(c->phase(), Phase::kLinger);
}

TEST_F(StreamConnectionTest, ASecureStreamHandshakesFirstAndWritesFilesInPieces) {
  peer_->handshakeError = boost::asio::error::connection_reset;
  auto failed = Connect<Secure>();
  EXPECT_TRUE(failed->closed());
  EXPECT_TRUE(peer_->written.empty());

  peer_ = NewPeer();
  Connect();
  Send(kGetBig + kGetLast);
  const std::string plain = WithoutDates(peer_->written);
  peer_ = NewPeer();
  auto c = Connect<Secure>();
  EXPECT_EQ(c->phase(), Phase::kIdle);
  Send(kGetBig + kGetLast);
  EXPECT_TRUE(WithoutDates(peer_->written) == plain);
  // The head shares its write with the file's first piece, which it fills up to one send of
  // four records (writer::kFileChunk, about 64 KiB): 100 KiB go out in two writes, then the
  // second answer in one.
  EXPECT_EQ(peer_->writeCalls, 3);
}

TEST_F(StreamConnectionTest, Http2AnswersArriveWholeThroughShortWrites) {
  for (size_t limit : {size_t{1}, size_t{100}, size_t{7000}}) {
    peer_ = NewPeer();
    peer_->writeLimit = limit;
    auto c = Connect<Http2>();
    Http2Client client;
    int32_t big = client.Get("/big.bin");
    int32_t small = client.Get("/a.txt");
    Converse(client);
    EXPECT_EQ(c->phase(), Phase::kHttp2) << limit;
    EXPECT_EQ(client.Of(small).body, "hello") << limit;
    EXPECT_EQ(client.Of(big).body.size(), kBigFile) << limit;
    EXPECT_TRUE(client.Of(big).body == big_) << limit;
    EXPECT_FALSE(c->closed()) << limit;
    EXPECT_EQ(c->record().state, HTTP_STATE_BEGIN) << "no stream open: idle for the host";
  }
}

// A long answer to a client that keeps up takes turns with the loop's other connections, and
// goes on after each turn as it began: in writes that do not wait (over TLS, each one send of
// whole records), not through the stream's asynchronous writes, which send record by record.
TEST_F(StreamConnectionTest, Http2LongAnswersGoOnInWritesAtOnceAfterEachTurn) {
  std::string huge(3 << 20, '\0');
  for (size_t i = 0; i < huge.size(); ++i) huge[i] = static_cast<char>(i * 7 % 251);
  std::ofstream(root_ + "/docs/huge.bin", std::ios::binary) << huge;
  auto c = Connect<Http2>();
  Http2Client client(/*updatesWindows=*/true, /*window=*/NGHTTP2_MAX_WINDOW_SIZE);
  int32_t id = client.Get("/huge.bin");
  Converse(client);
  EXPECT_TRUE(client.Of(id).body == huge);
  EXPECT_EQ(peer_->asyncWrites, 0);
  EXPECT_FALSE(c->closed());
}

TEST_F(StreamConnectionTest, Http2ReadErrorsMidSessionCloseTheConnection) {
  for (ErrorCode error :
       {ErrorCode(boost::asio::error::eof), ErrorCode(boost::asio::error::connection_reset)}) {
    peer_ = NewPeer();
    auto c = Connect<Http2>();
    Http2Client client;
    // A stream whose body is still to come, then the error.
    client.Request(
        {{":method", "POST"}, {":scheme", "http"}, {":authority", "h"}, {":path", "/a.txt"}},
        /*endStream=*/false);
    Converse(client);
    EXPECT_FALSE(c->closed()) << error.message();
    peer_->Fail(error);
    Settle();
    EXPECT_TRUE(c->closed()) << error.message();
    EXPECT_TRUE(peer_->closed) << error.message();
  }
}

TEST_F(StreamConnectionTest, Http2StopWhileAWriteWaitsFinishesTheStreamBetweenTwoGoaways) {
  auto c = Connect<Http2>();
  Http2Client client;
  Converse(client);  // the preface and the settings
  int32_t big = client.Get("/big.bin");
  peer_->OpenFor(20000);
  peer_->Send(client.Outgoing());
  Settle();
  EXPECT_TRUE(peer_->written.size() == 20000u) << "the rest of the answer waits";
  c->NoteStop();
  Settle();
  peer_->Open();
  Converse(client);
  EXPECT_TRUE(client.Of(big).body == big_);
  const auto goaways = client.Goaways();
  ASSERT_EQ(goaways.size(), 2u);
  EXPECT_EQ(goaways[0].first, 0x7fffffff);
  EXPECT_EQ(goaways[1], std::make_pair(big, 0u));
  EXPECT_TRUE(c->closed());
}

}  // namespace
}  // namespace appweb::http::testing
