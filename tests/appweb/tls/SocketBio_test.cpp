#include "appweb/tls/internal/SocketBio.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace appweb::tls {
namespace {

// The bytes of a full TLS 1.3 record: 16 KiB of text, its header, tag and content type.
constexpr size_t kRecord = 16384 + 22;

// How the test's stand-in for sendmsg treats each send: at most `cap` bytes go out; every
// `refuseEvery`-th send is refused with EAGAIN (0: never); the send numbered `failAt` fails
// with EPIPE (0: none).
struct Script {
  size_t cap = SIZE_MAX;
  int refuseEvery = 0;
  int failAt = 0;
  int sends = 0;
  std::vector<size_t> sizes;  // of the sends that went out
};
Script script;

ssize_t ScriptedSend(int fd, const msghdr* message, int flags) {
  const int number = ++script.sends;
  if (script.failAt != 0 && number >= script.failAt) {
    errno = EPIPE;
    return -1;
  }
  if (script.refuseEvery != 0 && number % script.refuseEvery == 0) {
    errno = EAGAIN;
    return -1;
  }
  // What the cap lets through of the parts, in order.
  iovec parts[2];
  msghdr capped = *message;
  capped.msg_iov = parts;
  capped.msg_iovlen = 0;
  size_t left = script.cap;
  for (size_t i = 0; i < message->msg_iovlen && left > 0; ++i) {
    const size_t take = std::min(left, message->msg_iov[i].iov_len);
    parts[capped.msg_iovlen++] = {message->msg_iov[i].iov_base, take};
    left -= take;
  }
  const ssize_t n = ::sendmsg(fd, &capped, flags);
  if (n > 0) script.sizes.push_back(static_cast<size_t>(n));
  return n;
}

// A socket BIO on one end of a socket pair (with room for everything a test writes), its
// sends going through the script; the test reads what arrived at the other end.
class SocketBioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    script = Script();
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    ends_[0] = fds[0];
    ends_[1] = fds[1];
    const int room = 4 << 20;
    ::setsockopt(ends_[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    ::setsockopt(ends_[1], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    state_.fd = ends_[0];
    state_.send = &ScriptedSend;
    bio_ = NewSocketBio(state_);
    ASSERT_NE(bio_, nullptr);
  }
  void TearDown() override {
    BIO_free(bio_);
    ::close(ends_[0]);
    ::close(ends_[1]);
  }

  // Writes `records` as OpenSSL does: the rest of a record again after a short write or one
  // that would block (while the peer reads what arrived), the next record only once the last
  // is taken whole. Every record but the last is marked as followed by more. False, with the
  // records written so far in `written`, when a write fails for good.
  bool WriteRecords(const std::vector<std::string>& records, size_t& written) {
    written = 0;
    for (size_t i = 0; i < records.size(); ++i) {
      state_.moreFollows = i + 1 < records.size();
      size_t at = 0;
      while (at < records[i].size()) {
        size_t n = 0;
        if (BIO_write_ex(bio_, records[i].data() + at, records[i].size() - at, &n) == 1) {
          at += n;
        } else if (BIO_should_retry(bio_)) {
          Drain();
        } else {
          state_.moreFollows = false;
          return false;
        }
      }
      ++written;
    }
    state_.moreFollows = false;
    return true;
  }

  // Reads what arrived at the peer's end so far.
  void Drain() {
    char buffer[65536];
    ssize_t n;
    while ((n = ::recv(ends_[1], buffer, sizeof buffer, 0)) > 0) {
      arrived_.append(buffer, static_cast<size_t>(n));
    }
  }

  // Everything that arrived, and the peer starts afresh.
  std::string Arrived() {
    Drain();
    return std::move(arrived_);
  }

  int ends_[2] = {-1, -1};
  SocketBioState state_;
  BIO* bio_ = nullptr;
  std::string arrived_;
};

// Records whose bytes tell where each came from: one out of order or twice shows.
std::vector<std::string> Records(size_t count, size_t size) {
  std::vector<std::string> records(count, std::string(size, '\0'));
  for (size_t r = 0; r < count; ++r) {
    for (size_t i = 0; i < size; ++i) records[r][i] = static_cast<char>((r * 131 + i * 7) % 251);
  }
  return records;
}

std::string Joined(const std::vector<std::string>& records, size_t count) {
  std::string all;
  for (size_t i = 0; i < count; ++i) all += records[i];
  return all;
}

TEST_F(SocketBioTest, ALongWriteArrivesWholeAndInOrderHoweverTheSocketSplitsIt) {
  struct Case {
    size_t cap;       // the most a send takes
    int refuseEvery;  // every n-th send would block (0: none)
  };
  const Case cases[] = {
      {SIZE_MAX, 0},     {100, 0},         {1000, 0},  {kRecord - 1, 0},
      {kRecord, 0},      {kRecord + 1, 0}, {20000, 0}, {kGatherLimit - 1, 0},
      {kGatherLimit, 0}, {SIZE_MAX, 2},    {5000, 3},  {kRecord + 1, 2},
  };
  const std::vector<std::string> records = Records(7, kRecord);
  for (const Case& c : cases) {
    script = Script();
    script.cap = c.cap;
    script.refuseEvery = c.refuseEvery;
    size_t written = 0;
    ASSERT_TRUE(WriteRecords(records, written)) << c.cap << "/" << c.refuseEvery;
    EXPECT_TRUE(Arrived() == Joined(records, records.size())) << c.cap << "/" << c.refuseEvery;
    EXPECT_TRUE(state_.held.empty()) << "a complete write leaves nothing behind";
    EXPECT_EQ(state_.held.capacity(), std::string().capacity()) << "nor room for it";
  }
}

TEST_F(SocketBioTest, TheRecordsOfAWriteShareSends) {
  const std::vector<std::string> records = Records(8, kRecord);
  size_t written = 0;
  ASSERT_TRUE(WriteRecords(records, written));
  EXPECT_TRUE(Arrived() == Joined(records, records.size()));
  const size_t gathered = kGatherLimit / kRecord + 1;
  EXPECT_EQ(script.sizes.size(), (records.size() + gathered - 1) / gathered);
  for (size_t size : script.sizes) EXPECT_LE(size, kGatherLimit + kRecord);
}

// A long write of records as TlsStream makes them (kRecordText bytes of text each, sealed with
// TLS 1.3's or TLS 1.2's overhead) goes out kRecordsPerSend records a send, and each send fits in
// one segment of loopback's (and segmentation offload's) 64 KiB: a send even a few bytes larger
// makes the kernel send those few bytes in a segment of their own.
TEST_F(SocketBioTest, ALongWriteSendsWholeSegments) {
  // Loopback's MSS: its 64 KiB MTU less the IP and TCP headers and the timestamp option.
  constexpr size_t kSegment = 65536 - 20 - 20 - 12;
  for (size_t overhead : {size_t{22}, size_t{29}}) {
    script = Script();
    const std::vector<std::string> records = Records(3 * kRecordsPerSend, kRecordText + overhead);
    size_t written = 0;
    ASSERT_TRUE(WriteRecords(records, written)) << overhead;
    EXPECT_TRUE(Arrived() == Joined(records, records.size())) << overhead;
    EXPECT_EQ(script.sizes.size(), 3u) << overhead;
    for (size_t size : script.sizes) {
      EXPECT_EQ(size, kRecordsPerSend * (kRecordText + overhead)) << overhead;
      EXPECT_LE(size, kSegment) << overhead;
    }
  }
}

TEST_F(SocketBioTest, AWriteOfOneRecordOrWithoutMoreToFollowIsSentAtOnce) {
  const std::vector<std::string> records = Records(3, 100);
  for (const std::string& record : records) {
    size_t n = 0;
    ASSERT_EQ(BIO_write_ex(bio_, record.data(), record.size(), &n), 1);
    EXPECT_EQ(n, record.size());
    EXPECT_TRUE(state_.held.empty());
  }
  EXPECT_EQ(script.sizes.size(), records.size());
  EXPECT_TRUE(Arrived() == Joined(records, records.size()));
}

// A socket that fails in the middle of a gathered write: the write fails rather than waits, and
// what arrived is a prefix of the records in their order, each at most once.
TEST_F(SocketBioTest, AnErrorInTheMiddleFailsTheWrite) {
  const std::vector<std::string> records = Records(12, kRecord);
  for (int failAt : {1, 2, 3}) {
    script = Script();
    script.cap = 30000;
    script.failAt = failAt;
    size_t written = 0;
    EXPECT_FALSE(WriteRecords(records, written)) << failAt;
    EXPECT_LT(written, records.size()) << failAt;
    const std::string arrived = Arrived();
    const std::string all = Joined(records, records.size());
    EXPECT_LT(arrived.size(), all.size()) << failAt;
    EXPECT_TRUE(all.compare(0, arrived.size(), arrived) == 0) << failAt;
    // The next write reports the same failure.
    size_t n = 0;
    EXPECT_NE(BIO_write_ex(bio_, "x", 1, &n), 1) << failAt;
    EXPECT_FALSE(BIO_should_retry(bio_)) << failAt;
    state_.held.clear();
  }
}

// What a handshake holds goes out in front of the next write, in the same send.
TEST_F(SocketBioTest, HeldBytesLeadTheNextWrite) {
  state_.holding = true;
  size_t n = 0;
  ASSERT_EQ(BIO_write_ex(bio_, "ticket", 6, &n), 1);
  state_.holding = false;
  EXPECT_TRUE(script.sizes.empty()) << "nothing sent while holding";
  ASSERT_EQ(BIO_write_ex(bio_, "answer", 6, &n), 1);
  ASSERT_EQ(script.sizes.size(), 1u);
  EXPECT_EQ(Arrived(), "ticketanswer");
  EXPECT_TRUE(state_.held.empty());
}

}  // namespace
}  // namespace appweb::tls
