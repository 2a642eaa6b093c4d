/*
 * Checks that RequestReader cuts the first request head out of a byte stream, however the stream
 * is divided. Feed takes the next bytes and returns the state, which stays at kNeedMore until the
 * head's end is found or the limit is passed; from then on the decision stands. The head is empty
 * unless the state is kComplete.
 */
#include "peers/servicelocator/RequestReader.h"

#include <gtest/gtest.h>

#include <string>

namespace servicelocatord {
namespace {

using State = RequestReader::State;

// Feeds `bytes` in pieces of `piece` bytes until the reader has made up its mind.
RequestReader FeedInPieces(const std::string& bytes, std::size_t piece, std::size_t maxHead) {
  RequestReader reader(maxHead);
  // Stops at the first decision, so later bytes are not fed at all; substr shortens the last piece
  // by itself.
  for (std::size_t at = 0; at < bytes.size() && reader.state() == State::kNeedMore; at += piece) {
    reader.Feed(std::string_view(bytes).substr(at, piece));
  }
  return reader;
}

TEST(RequestReader, TheFirstHeadWhereverThePiecesSplitIt) {
  struct Case {
    std::string bytes;
    State state;
    std::string head;
  };
  const std::string head32(32, 'h');
  const Case cases[] = {
      {"GET /a HTTP/1.0\r\n\r\n", State::kComplete, "GET /a HTTP/1.0"},
      {"GET /a HTTP/1.0\n\n", State::kComplete, "GET /a HTTP/1.0"},
      {"GET /a HTTP/1.0\r\nHost: x\r\n\r\nGET deletetree?a HTTP/1.0\r\n\r\n", State::kComplete,
       "GET /a HTTP/1.0\r\nHost: x"},
      {"GET /a HTTP/1.0\n\nGET /b HTTP/1.0\r\n\r\n", State::kComplete, "GET /a HTTP/1.0"},
      {"GET /a HTTP/1.0\r\n", State::kNeedMore, ""},
      {"GET /a HTTP/1.0\r\n\r", State::kNeedMore, ""},
      // The limit (32 here) counts the head without its end.
      {head32 + "\r\n\r\n", State::kComplete, head32},
      {head32 + "\n\nrest", State::kComplete, head32},
      {head32 + "h\r\n\r\n", State::kTooLarge, ""},
      {head32 + "hhhhhhhhhhhhhhhhhhhhhhhhhhhhhh", State::kTooLarge, ""},
  };
  for (const Case& c : cases) {
    // Running from single bytes to the whole input puts a split inside the line ends too, so the
    // reader must recognise an end that arrives over several calls.
    for (std::size_t piece = 1; piece <= c.bytes.size(); ++piece) {
      const RequestReader reader = FeedInPieces(c.bytes, piece, 32);
      EXPECT_EQ(reader.state(), c.state) << c.bytes << " in pieces of " << piece;
      EXPECT_EQ(reader.head(), c.head) << c.bytes << " in pieces of " << piece;
    }
  }
}

TEST(RequestReader, IgnoresWhatComesAfterItsDecision) {
  RequestReader reader(64);
  // The start of a second request in this call must not be joined with its remainder in the next
  // one.
  EXPECT_EQ(reader.Feed("GET /a HTTP/1.0\r\n\r\nGET /b"), State::kComplete);
  EXPECT_EQ(reader.Feed(" HTTP/1.0\r\n\r\n" + std::string(1000, 'x')), State::kComplete);
  EXPECT_EQ(reader.head(), "GET /a HTTP/1.0");
}

}  // namespace
}  // namespace servicelocatord
