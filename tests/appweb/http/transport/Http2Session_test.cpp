/*
 * Runs a server-side HTTP/2 session against a test client inside one process, with bytes handed
 * between them by calls, and checks answers, flow control, rest and sleep, limits and the ways a
 * connection ends. The fixture writes files to a temporary folder and builds an endpoint whose
 * default route serves them, and Server() makes a session from that endpoint and the limits. A
 * test therefore changes the limits or the route's headers before it calls Server(). Requests made
 * on the client reach the session with Exchange or SendOnly, while SendRaw feeds it handmade
 * frames and Deliver brings its output back. Time comes from a fake clock that moves only when a
 * test moves it.
 */
#include "appweb/http/internal/transport/Http2Session.h"

#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "appweb/model/internal/Endpoint.h"
#include "appweb/model/internal/Host.h"
#include "appweb/model/internal/Route.h"
#include "tests/appweb/http/transport/Http2Client.h"

namespace appweb::http {
namespace {

using testing::Http2Client;

// A frame as RFC 9113 §4.1 lays it out.
std::string Frame(uint8_t type, uint8_t flags, uint32_t stream, const std::string& payload) {
  std::string frame;
  uint32_t length = static_cast<uint32_t>(payload.size());
  // Each cast keeps the low eight bits, most significant byte first: a payload of 300 bytes gives
  // 0, 1, 44. The field has 24 bits, so a payload of 16 MiB or more would lose its top bits.
  frame += static_cast<char>(length >> 16);
  frame += static_cast<char>(length >> 8);
  frame += static_cast<char>(length);
  frame += static_cast<char>(type);
  frame += static_cast<char>(flags);
  // Four bytes for shifts 24, 16, 8 and 0. The top bit of this field is reserved in HTTP/2 and is
  // written as given, so callers pass ids below 2^31.
  for (int shift = 24; shift >= 0; shift -= 8) frame += static_cast<char>(stream >> shift);
  return frame + payload;
}

// Shared by the tests of this process and not reset in SetUp, so a test has to advance it relative
// to its present value and must not count on it starting at zero.
int64_t fakeNow = 0;
int64_t FakeClock() {
  return fakeNow;
}

class Http2SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, which needs a writable array and not a pointer
    // to a literal.
    char pattern[] = "/tmp/appweb_h2_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = std::filesystem::canonical(pattern).string();
    Write("a.txt", "hello");
    // The letters repeat every 26 bytes, which does not divide the usual power-of-two piece sizes.
    // A lost or repeated piece of 16384 bytes shifts the text by 4 letters (16384 = 630 * 26 + 4),
    // so comparing bodies shows it where a body of one letter would not.
    big_.resize(1 << 20);
    for (size_t i = 0; i < big_.size(); ++i) big_[i] = static_cast<char>('a' + i % 26);
    Write("big.bin", big_);

    auto limits = std::make_shared<HttpLimits>();
    endpoint_ = MakeEndpoint(std::make_shared<Http>(), "127.0.0.1", 443, limits, nullptr);
    auto host = MakeHost("main", limits);
    httpSetRouteDir(DefaultRoute(host.get()), root_.c_str());
    AddHost(endpoint_.get(), host);
    // Makes the control frame window depend on fakeNow, so no test has to sleep or can fail
    // because the machine is slow.
    limits_.nowMs = &FakeClock;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream(root_ + "/" + name, std::ios::binary) << text;
  }
  // The returned session is constructed directly in the caller's variable, so this needs neither a
  // copy nor a move of it.
  Http2Session Server() { return Http2Session(endpoint_.get(), "127.0.0.1", limits_); }

  std::string root_;
  std::string big_;
  std::shared_ptr<HttpEndpoint> endpoint_;
  Http2Limits limits_;
};

TEST(Http2PrefaceTest, TellsThePrefaceFromHttp1) {
  using P = Http2Session::Preface;
  struct Case {
    std::string bytes;
    P expected;
  };
  // A beginning of the preface, the empty one included, could still become either protocol, so it
  // is kMaybe and the caller has to read on. "PRI * HTTP/1.1" agrees for 11 characters and is
  // refused at the twelfth, where the preface has a 2.
  const Case cases[] = {
      {"", P::kMaybe},
      {"PRI * HTTP/2", P::kMaybe},
      {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", P::kYes},
      {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n\x00\x00", P::kYes},
      {"GET / HTTP/1.1\r\n", P::kNo},
      {"PRI * HTTP/1.1\r\n", P::kNo},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Http2Session::LooksLikePreface(c.bytes), c.expected) << c.bytes;
  }
}

TEST_F(Http2SessionTest, StreamsAreAnsweredByThePipeline) {
  Http2Session server = Server();
  Http2Client client;
  int32_t get = client.Get("/a.txt");
  int32_t head = client.Get("/a.txt", "HEAD");
  int32_t missing = client.Get("/none");
  int32_t post = client.Get("/a.txt", "POST");
  client.Exchange(server);

  EXPECT_EQ(client.Of(get).fields[":status"], "200");
  EXPECT_EQ(client.Of(get).body, "hello");
  EXPECT_EQ(client.Of(get).fields["content-length"], "5");
  // rfind with position 0 matches only at the start, so this is a prefix test that lets a charset
  // parameter follow the type.
  EXPECT_EQ(client.Of(get).fields["content-type"].rfind("text/plain", 0), 0u);
  EXPECT_FALSE(client.Of(get).fields["etag"].empty());
  // HTTP/2 forbids connection-specific fields, so the one an HTTP/1.1 answer may carry must not
  // get through to here.
  EXPECT_EQ(client.Of(get).fields.count("connection"), 0u);

  EXPECT_EQ(client.Of(head).fields[":status"], "200");
  EXPECT_EQ(client.Of(head).fields["content-length"], "5");
  EXPECT_EQ(client.Of(head).dataFrames, 0) << "HEAD has no DATA";
  EXPECT_EQ(client.Of(missing).fields[":status"], "404");
  EXPECT_EQ(client.Of(post).fields[":status"], "405");
  for (int32_t id : {get, head, missing, post}) EXPECT_TRUE(client.Of(id).closed) << id;
  EXPECT_EQ(server.OpenStreams(), 0u);
  EXPECT_TRUE(client.serverOpen());
}

// The HEADERS frames of answers decided together are serialised later, from the fields
// themselves: every answer of a batch still carries its own fields, with the names lowered
// however the response spelt them.
TEST_F(Http2SessionTest, AnswersDecidedTogetherKeepTheirFieldsUntilSent) {
  Write("b.txt", "bravo!");
  // Replaces the route's header rules before the session exists. The names are spelt in mixed case
  // on purpose: HTTP/2 allows only lowercase field names, and the lookups below use the lowered
  // ones.
  endpoint_->data->hosts.front()->data->routes.front()->data->headers = {
      {HeaderRule::Op::kSet, "Server", "edge"},
      {HeaderRule::Op::kAdd, "X-Mixed-CASE", "mixed"},
      {HeaderRule::Op::kAdd, "x-lower", "lower"}};
  Http2Session server = Server();
  Http2Client client;
  struct Case {
    std::string path;
    std::string status;
    std::string length;
  };
  const Case cases[] = {{"/a.txt", "200", "5"}, {"/b.txt", "200", "6"}, {"/none", "404", ""}};
  // Holds pointers into `cases`, which outlives it. Four rounds of three paths give 12 entries: 0,
  // 3, 6 and 9 ask for a.txt, and 1, 4, 7 and 10 for b.txt.
  std::vector<std::pair<int32_t, const Case*>> sent;
  for (int round = 0; round < 4; ++round) {
    for (const Case& c : cases) sent.emplace_back(client.Get(c.path), &c);
  }
  client.Exchange(server);
  for (const auto& [id, c] : sent) {
    SCOPED_TRACE(c->path);
    auto& fields = client.Of(id).fields;
    EXPECT_EQ(fields[":status"], c->status);
    // The 404 case leaves its length empty, which means that the length of the error body is not
    // pinned here.
    if (!c->length.empty()) {
      EXPECT_EQ(fields["content-length"], c->length);
    }
    EXPECT_EQ(fields["server"], "edge");
    EXPECT_EQ(fields["x-mixed-case"], "mixed");
    EXPECT_EQ(fields["x-lower"], "lower");
    EXPECT_FALSE(fields["date"].empty());
    if (c->status == "200") {
      EXPECT_FALSE(fields["etag"].empty());
      EXPECT_EQ(fields["accept-ranges"], "bytes");
    }
  }
  EXPECT_EQ(client.Of(sent[0].first).body, "hello");
  EXPECT_EQ(client.Of(sent[1].first).body, "bravo!");
  // Entries 0 and 1 are different files and must differ in etag; entries 0 and 3 are the same file
  // from two rounds and must agree. Fields mixed up between answers of the batch would break one
  // or the other.
  EXPECT_NE(client.Of(sent[0].first).fields["etag"], client.Of(sent[1].first).fields["etag"]);
  EXPECT_EQ(client.Of(sent[0].first).fields["etag"], client.Of(sent[3].first).fields["etag"]);
  EXPECT_TRUE(client.serverOpen());
}

TEST_F(Http2SessionTest, ARestedSessionAnswersAsBefore) {
  Http2Session server = Server();
  Http2Client client;
  int32_t first = client.Get("/a.txt");
  // Brings the request in but leaves the answer in the session, the state in which Rest has to
  // refuse: letting go of buffers now would lose output.
  client.SendOnly(server);
  EXPECT_FALSE(server.Rest()) << "an answer waits to be sent";
  client.Exchange(server);
  ASSERT_EQ(client.Of(first).fields[":status"], "200");
  EXPECT_TRUE(server.Rest());
  EXPECT_TRUE(server.Rest()) << "a second rest in a row changes nothing";

  // The header tables of both sides still agree, and the frame buffer carries full frames.
  int32_t again = client.Get("/a.txt");
  int32_t big = client.Get("/big.bin");
  client.Exchange(server);
  EXPECT_EQ(client.Of(again).fields[":status"], "200");
  EXPECT_EQ(client.Of(again).fields["etag"], client.Of(first).fields["etag"]);
  EXPECT_EQ(client.Of(again).body, "hello");
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings of 1 MiB on failure.
  EXPECT_TRUE(client.Of(big).body == big_) << "the large body differs";
  EXPECT_TRUE(client.serverOpen());
  EXPECT_TRUE(client.Goaways().empty());
}

// A connection opened ahead of its use (a browser's preconnect) rests with libnghttp2's session
// let go, and is made again from what it received: the client's settings hold, and nothing it
// was sent is sent again.
TEST_F(Http2SessionTest, ASessionWithNoStreamSleepsAndWakesAsItWas) {
  Http2Session server = Server();
  Http2Client client;
  // The client's SETTINGS carry this small window. The session has to know it after waking
  // although the client does not send it again.
  client.SetStreamWindow(100);
  client.Exchange(server);
  ASSERT_TRUE(server.Rest());
  EXPECT_TRUE(server.Asleep());
  // Asleep, the session must look idle but alive to whoever drives it: it still asks for input,
  // has no output to announce, and Produce adds nothing.
  EXPECT_TRUE(server.WantsRead());
  EXPECT_FALSE(server.WantsWrite());
  std::string none;
  EXPECT_EQ(server.Produce(none, 1024), 0u);
  // Counted before the wake and compared after it. A higher number would mean that remaking the
  // session sent its own SETTINGS, or the ACK for the client's, a second time.
  const int settings = client.FramesFromServer(NGHTTP2_SETTINGS, NGHTTP2_FLAG_NONE);
  const int acks = client.FramesFromServer(NGHTTP2_SETTINGS, NGHTTP2_FLAG_ACK);

  Write("k.txt", std::string(1000, 'k'));
  int32_t id = client.Get("/k.txt");
  client.Exchange(server);
  EXPECT_FALSE(server.Asleep());
  EXPECT_EQ(client.Of(id).fields[":status"], "200");
  EXPECT_EQ(client.Of(id).body, std::string(1000, 'k'));
  // 1000 bytes through a window of 100 take at least 1000 / 100 = 10 DATA frames; a session that
  // fell back to the default window could send them in one.
  EXPECT_GE(client.Of(id).dataFrames, 10) << "the client's window of 100 bytes was forgotten";
  EXPECT_EQ(client.FramesFromServer(NGHTTP2_SETTINGS, NGHTTP2_FLAG_NONE), settings);
  EXPECT_EQ(client.FramesFromServer(NGHTTP2_SETTINGS, NGHTTP2_FLAG_ACK), acks);
  EXPECT_TRUE(client.serverOpen());
  EXPECT_TRUE(client.Goaways().empty());

  // A session that opened a stream keeps its header tables: it rests, but does not sleep.
  EXPECT_TRUE(server.Rest());
  EXPECT_FALSE(server.Asleep());
}

// The frames a session is made again from were counted once against the control frame budget.
TEST_F(Http2SessionTest, ASessionWokenByAPingCountsItsFramesOnce) {
  // The count runs SETTINGS 1, first PING 2, PING that wakes the session 3, last PING 4. Counting
  // the remembered frames again on waking would put the third PING over the limit. The clock
  // stands still, so all of them fall in one window.
  limits_.maxControlFrames = 3;
  Http2Session server = Server();
  Http2Client client;
  const std::string ping = Frame(NGHTTP2_PING, 0, 0, std::string(8, 'p'));
  client.Exchange(server);
  client.SendRaw(server, ping);
  client.Deliver(server);  // a SETTINGS and a PING: two control frames
  ASSERT_TRUE(server.Rest());
  ASSERT_TRUE(server.Asleep());
  client.SendRaw(server, ping);  // the third: within the budget, counted once
  client.Deliver(server);
  EXPECT_TRUE(client.serverOpen());
  // One ACK for each PING so far: the first was answered before the sleep, and replaying it on
  // waking must not answer it again.
  EXPECT_EQ(client.FramesFromServer(NGHTTP2_PING, NGHTTP2_FLAG_ACK), 2);
  EXPECT_TRUE(client.Goaways().empty());
  client.SendRaw(server, ping);  // the fourth is not
  EXPECT_FALSE(client.serverOpen());
}

TEST_F(Http2SessionTest, ASessionSleepsOnlyOnceTheClientAcknowledgedItsSettings) {
  Http2Session server = Server();
  Http2Client client;
  client.SendOnly(server);
  client.Deliver(server);  // the server's SETTINGS reach the client, whose ACK is not sent yet
  EXPECT_TRUE(server.Rest());
  EXPECT_FALSE(server.Asleep());
  // The client's ACK crosses here, so the Rest that follows can sleep where the earlier one could
  // only rest.
  client.Exchange(server);
  EXPECT_TRUE(server.Rest());
  EXPECT_TRUE(server.Asleep());
}

TEST_F(Http2SessionTest, ASleepingSessionShutsDownWithTheTwoStepGoaway) {
  Http2Session server = Server();
  Http2Client client;
  client.Exchange(server);
  ASSERT_TRUE(server.Rest());
  ASSERT_TRUE(server.Asleep());
  server.Shutdown();
  client.Exchange(server);
  using Goaways = std::vector<std::pair<int32_t, uint32_t>>;
  // 0x7fffffff is the highest stream id there is, so the first GOAWAY only gives notice and
  // refuses no stream. The final one names stream 0 because none was ever opened.
  EXPECT_EQ(client.Goaways(), (Goaways{{0x7fffffff, NGHTTP2_NO_ERROR}, {0, NGHTTP2_NO_ERROR}}));
  EXPECT_TRUE(server.Finished());
}

TEST_F(Http2SessionTest, ASessionSleepsOnlyBeforeItsFirstStreamAndWhileItsBytesAreFew) {
  const std::string ping = Frame(NGHTTP2_PING, 0, 0, std::string(8, 'p'));
  struct Case {
    const char* what;
    std::string bytes;
    bool sleeps;
  };
  // The WINDOW_UPDATE payload holds zero bytes, hence the explicit length of 4; it reads as an
  // increment of 256. The last column says whether Rest puts the session to sleep. Either way it
  // must rest, and later answer a request.
  const Case cases[] = {
      {"connection frames", ping + Frame(NGHTTP2_WINDOW_UPDATE, 0, 0, std::string("\0\0\1\0", 4)),
       true},
      {"more connection frames than it keeps",
       [&] {
         // A PING frame is 9 bytes of header and 8 of payload, so 40 of them make 680 bytes. That
         // is more than the session keeps for remaking itself, so it stays awake instead of
         // forgetting some.
         std::string pings;
         for (int i = 0; i < 40; ++i) pings += ping;
         return pings;
       }(),
       false},
      {"an extension frame, ignored now as it was then", Frame(0x20, 0, 0, "extension"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a fresh session, since the request at the end of the loop opens a stream and
    // a session that has had one no longer sleeps.
    Http2Session server = Server();
    Http2Client client;
    client.Exchange(server);
    client.SendRaw(server, c.bytes);
    client.Deliver(server);
    EXPECT_TRUE(server.Rest());
    EXPECT_EQ(server.Asleep(), c.sleeps);
    int32_t id = client.Get("/a.txt");
    client.Exchange(server);
    EXPECT_EQ(client.Of(id).body, "hello");
    EXPECT_TRUE(client.Goaways().empty());
  }
}

TEST_F(Http2SessionTest, ConditionalAnswersCarryNoBody) {
  Http2Session server = Server();
  Http2Client client;
  int32_t first = client.Get("/a.txt");
  client.Exchange(server);
  // The etag is taken from a real answer, so the test does not depend on how the server forms it.
  // The ASSERT keeps an empty etag from turning the second request into a meaningless one.
  std::string etag = client.Of(first).fields["etag"];
  ASSERT_FALSE(etag.empty());
  int32_t again = client.Request({{":method", "GET"},
                                  {":scheme", "https"},
                                  {":authority", "h"},
                                  {":path", "/a.txt"},
                                  {"if-none-match", etag}});
  client.Exchange(server);
  EXPECT_EQ(client.Of(again).fields[":status"], "304");
  EXPECT_EQ(client.Of(again).dataFrames, 0);
  EXPECT_EQ(client.Of(again).fields.count("content-length"), 0u);
}

TEST_F(Http2SessionTest, ALargeFileFollowsTheWindowsAndArrivesWhole) {
  Http2Session server = Server();
  Http2Client client;
  std::vector<int32_t> ids;
  // Ten bodies of 1 MiB are under way on one connection at once. Each is compared byte for byte,
  // so a piece lost, repeated or out of order shows up.
  for (int i = 0; i < 10; ++i) ids.push_back(client.Get("/big.bin"));
  client.Exchange(server);
  for (int32_t id : ids) {
    EXPECT_EQ(client.Of(id).fields[":status"], "200");
    EXPECT_EQ(client.Of(id).body.size(), big_.size());
    EXPECT_TRUE(client.Of(id).body == big_) << "stream " << id << " differs";
  }
}

// The output goes out in TLS records of 16 KiB: while bodies last and the windows are open,
// each Produce fills exactly what it was asked for (a multiple of the record size), so that no
// record carries only the few bytes of a frame that spilled over.
TEST_F(Http2SessionTest, BodiesFillTheOutputToItsEnd) {
  for (size_t max : {size_t{32768}, size_t{65536}, size_t{131072}}) {
    for (int streams : {1, 10}) {
      Http2Session server = Server();
      Http2Client client;
      // 16 MiB for a stream and 64 MiB for the connection exceed the 10 MiB that ten bodies need,
      // so flow control never cuts an output short and only `max` limits it.
      client.SetStreamWindow(16 << 20);
      client.SetConnectionWindow(64 << 20);
      std::vector<int32_t> ids;
      for (int i = 0; i < streams; ++i) ids.push_back(client.Get("/big.bin"));
      std::vector<size_t> sizes;
      // The client's pending bytes go in before each Produce, and `out` is emptied between rounds
      // so that its size is that of a single output. The loop ends when the session has nothing
      // more to send.
      for (std::string out;; out.clear()) {
        client.SendRaw(server, client.Outgoing());
        if (server.Produce(out, max) == 0) break;
        sizes.push_back(out.size());
        client.Incoming(out);
      }
      ASSERT_GT(sizes.size(), 1u);
      // The last output holds whatever is left and may be short. Even at the largest `max`,
      // 131072, a body of 1 MiB fills eight outputs and its frame headers spill into a ninth, so
      // there are full ones to check.
      for (size_t i = 0; i + 1 < sizes.size(); ++i) {
        EXPECT_EQ(sizes[i], max) << "output " << i << " of " << streams << " streams, max " << max;
      }
      for (int32_t id : ids) EXPECT_TRUE(client.Of(id).body == big_) << id << ", max " << max;
    }
  }
}

TEST_F(Http2SessionTest, AStreamGetsNoMoreThanItsWindow) {
  // The client never enlarges a window here. Ten streams of 1000 bytes use 10000 of the
  // connection's window, which starts at 65535, so the stream window alone is what stops them.
  // With 0 the status still arrives, as HEADERS frames are not flow controlled.
  for (uint32_t window : {0u, 1000u}) {
    Http2Session server = Server();
    Http2Client client(/*updatesWindows=*/false);
    client.SetStreamWindow(window);
    std::vector<int32_t> ids;
    for (int i = 0; i < 10; ++i) ids.push_back(client.Get("/big.bin"));
    client.Exchange(server);
    for (int32_t id : ids) {
      EXPECT_EQ(client.Of(id).fields[":status"], "200") << window;
      EXPECT_EQ(client.Of(id).body.size(), window);
      EXPECT_TRUE(client.Of(id).body == big_.substr(0, window)) << window;
      EXPECT_FALSE(client.Of(id).closed) << window;
    }
    EXPECT_EQ(server.OpenStreams(), ids.size()) << window;
    // The streams are open with body left, yet a blocked session must produce nothing, however
    // much room it is given. A driver that sends until Produce returns 0 relies on this to stop.
    std::string out;
    EXPECT_EQ(server.Produce(out, 1 << 20), 0u) << window;
  }
}

TEST_F(Http2SessionTest, AFileThatShrinksUnderItsAnswerResetsTheStream) {
  Http2Session server = Server();
  Http2Client client;
  int32_t big = client.Get("/big.bin");
  client.SendOnly(server);  // answered, and nothing of it sent yet
  // The answer was decided while the file had 1 MiB, and now only 100 KiB exist. The missing bytes
  // cannot be sent, so the stream has to be reset; ending it normally would pass a cut body off as
  // whole.
  std::filesystem::resize_file(root_ + "/big.bin", 100 * 1024);
  client.Exchange(server);
  Http2Client::Answer& cut = client.Of(big);
  EXPECT_EQ(cut.fields[":status"], "200");
  EXPECT_EQ(cut.resetCode, static_cast<uint32_t>(NGHTTP2_INTERNAL_ERROR));
  // How much arrives before the reset is left open; what does arrive has to be a true beginning of
  // the file.
  EXPECT_LT(cut.body.size(), big_.size());
  EXPECT_TRUE(cut.body == big_.substr(0, cut.body.size()));
  // The connection goes on.
  int32_t next = client.Get("/a.txt");
  client.Exchange(server);
  EXPECT_EQ(client.Of(next).body, "hello");
  EXPECT_TRUE(client.serverOpen());
}

TEST_F(Http2SessionTest, RangesAreServedOverTheStream) {
  Http2Session server = Server();
  Http2Client client;
  int32_t id = client.Request({{":method", "GET"},
                               {":scheme", "https"},
                               {":authority", "h"},
                               {":path", "/big.bin"},
                               {"range", "bytes=26-51"}});
  client.Exchange(server);
  EXPECT_EQ(client.Of(id).fields[":status"], "206");
  // Both ends of a byte range are inclusive, so 26-51 is 51 - 26 + 1 = 26 bytes.
  EXPECT_EQ(client.Of(id).body, big_.substr(26, 26));

  int32_t several = client.Request({{":method", "GET"},
                                    {":scheme", "https"},
                                    {":authority", "h"},
                                    {":path", "/big.bin"},
                                    {"range", "bytes=0-5,5000-5099"}});
  client.Exchange(server);
  Http2Client::Answer& parts = client.Of(several);
  EXPECT_EQ(parts.fields[":status"], "206");
  EXPECT_EQ(parts.fields["content-type"].rfind("multipart/byteranges; boundary=", 0), 0u);
  // The length covers the boundaries and part headers as well as the 6 + 100 bytes asked for, so
  // it has to be worked out for the whole multipart body.
  EXPECT_EQ(std::to_string(parts.body.size()), parts.fields["content-length"]);
  EXPECT_NE(parts.body.find(big_.substr(0, 6)), std::string::npos);
  EXPECT_NE(parts.body.find(big_.substr(5000, 100)), std::string::npos);
}

TEST_F(Http2SessionTest, MalformedRequestsAreStreamErrors) {
  Http2Session server = Server();
  Http2Client client;
  // Host and :authority name different hosts, which makes the request malformed. The second
  // request differs only in that they agree, so the reset can come from nothing else.
  int32_t disagree = client.Request({{":method", "GET"},
                                     {":scheme", "https"},
                                     {":authority", "h"},
                                     {":path", "/a.txt"},
                                     {"host", "other"}});
  int32_t agree = client.Request({{":method", "GET"},
                                  {":scheme", "https"},
                                  {":authority", "h"},
                                  {":path", "/a.txt"},
                                  {"host", "h"}});
  client.Exchange(server);
  EXPECT_EQ(client.Of(disagree).resetCode, uint32_t{NGHTTP2_PROTOCOL_ERROR});
  EXPECT_EQ(client.Of(disagree).fields.count(":status"), 0u) << "not an HTTP answer";
  EXPECT_EQ(client.Of(agree).fields[":status"], "200");
  EXPECT_TRUE(client.serverOpen()) << "a stream error leaves the connection";
}

TEST_F(Http2SessionTest, RequestLimitsAnswerWithTheirStatus) {
  // Each request below breaks a single limit: a path of 101 characters against 64, a field of 2000
  // against 1024, and a declared body of 100 against 10. All three share one connection, so a
  // refusal must leave the others answerable.
  limits_.maxUri = 64;
  limits_.maxHeader = 1024;
  limits_.maxBody = 10;
  Http2Session server = Server();
  Http2Client client;
  int32_t longPath = client.Get("/" + std::string(100, 'a'));
  int32_t bigHeader = client.Request({{":method", "GET"},
                                      {":scheme", "https"},
                                      {":authority", "h"},
                                      {":path", "/a.txt"},
                                      {"x-big", std::string(2000, 'b')}});
  // No body is handed over, so the 413 has to come from the declared length alone.
  int32_t bigBody = client.Request({{":method", "POST"},
                                    {":scheme", "https"},
                                    {":authority", "h"},
                                    {":path", "/a.txt"},
                                    {"content-length", "100"}},
                                   false);
  client.Exchange(server);
  EXPECT_EQ(client.Of(longPath).fields[":status"], "414");
  EXPECT_EQ(client.Of(bigHeader).fields[":status"], "431");
  EXPECT_EQ(client.Of(bigBody).fields[":status"], "413");
}

TEST_F(Http2SessionTest, AFloodOfControlFramesEndsTheConnection) {
  // Thirty PINGs fit in the budget of 50 along with the frames of the opening exchange, and sixty
  // do not.
  limits_.maxControlFrames = 50;
  Http2Session server = Server();
  Http2Client client;
  client.Exchange(server);
  std::string pings;
  for (int i = 0; i < 30; ++i) pings += Frame(NGHTTP2_PING, 0, 0, std::string(8, 'p'));
  client.SendRaw(server, pings);
  client.Deliver(server);
  EXPECT_TRUE(client.serverOpen()) << "within the budget";
  fakeNow += limits_.controlWindowMs;  // a new window: the count starts again
  client.SendRaw(server, pings);
  client.Deliver(server);
  EXPECT_TRUE(client.serverOpen());
  client.SendRaw(server, pings);
  EXPECT_FALSE(client.serverOpen()) << "60 in one window";
  // The session has already stopped taking input, but its GOAWAY is still waiting as output and
  // reaches the client only through this call.
  client.Deliver(server);
  ASSERT_FALSE(client.Goaways().empty());
  EXPECT_EQ(client.Goaways().back().second, uint32_t{NGHTTP2_ENHANCE_YOUR_CALM});
}

TEST_F(Http2SessionTest, StreamLimitAndShutdownSendTheTwoStepGoaway) {
  // Counts the streams over the life of the connection, not those open at once. Nothing calls
  // Shutdown here: serving the second stream starts the same two GOAWAYs by itself.
  limits_.maxStreams = 2;
  Http2Session server = Server();
  Http2Client client;
  int32_t first = client.Get("/a.txt");
  int32_t second = client.Get("/a.txt");
  client.Exchange(server);
  EXPECT_EQ(client.Of(first).fields[":status"], "200");
  EXPECT_EQ(client.Of(second).fields[":status"], "200");
  using Goaways = std::vector<std::pair<int32_t, uint32_t>>;
  // A notice first, then the final one naming the last stream served.
  EXPECT_EQ(client.Goaways(),
            (Goaways{{0x7fffffff, NGHTTP2_NO_ERROR}, {second, NGHTTP2_NO_ERROR}}));
  EXPECT_TRUE(server.Finished());
}

TEST_F(Http2SessionTest, ShutdownLetsAStreamInFlightFinish) {
  Http2Session server = Server();
  Http2Client client;
  int32_t id = client.Get("/big.bin");
  // The request arrives and its answer is under way, but the client has read nothing yet.
  client.SendOnly(server);
  EXPECT_EQ(server.OpenStreams(), 1u);
  server.Shutdown();
  client.Exchange(server);
  EXPECT_EQ(client.Of(id).body.size(), big_.size());
  using Goaways = std::vector<std::pair<int32_t, uint32_t>>;
  // The final GOAWAY names the stream that was in flight, which tells the client that it was
  // served and need not be retried.
  EXPECT_EQ(client.Goaways(), (Goaways{{0x7fffffff, NGHTTP2_NO_ERROR}, {id, NGHTTP2_NO_ERROR}}));
  EXPECT_TRUE(server.Finished());
}

TEST_F(Http2SessionTest, GarbageEndsTheConnectionWithAGoaway) {
  Http2Session server = Server();
  Http2Client client;
  // Gets the preface and SETTINGS out of the way, so that the bad frame is judged as a frame and
  // not as a broken preface.
  client.Exchange(server);
  // A DATA frame on stream 0 is a connection error (RFC 9113 §6.1).
  client.SendRaw(server, Frame(NGHTTP2_DATA, 0, 0, "x"));
  client.Deliver(server);
  EXPECT_TRUE(server.Finished());
  ASSERT_FALSE(client.Goaways().empty());
  EXPECT_EQ(client.Goaways().back().second, uint32_t{NGHTTP2_PROTOCOL_ERROR});
}

}  // namespace
}  // namespace appweb::http
