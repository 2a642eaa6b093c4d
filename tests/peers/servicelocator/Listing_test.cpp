/*
 * Renders a ServiceTree piece by piece as an HTTP response in HTML or JSON and checks the joined
 * text. A Listing remembers how far it got, while the tree is passed in again at each NextPiece
 * call, so entries may change between calls. Pieces and Body split that work from the checks: one
 * runs a listing to its end, the other cuts off the response head so that Boost.JSON can parse the
 * rest. Including src.hpp compiles that library's source into this test.
 */
#include "peers/servicelocator/Listing.h"

#include <gtest/gtest.h>

#include <boost/json/src.hpp>
#include <string>
#include <vector>

#include "peers/servicelocator/TextEscape.h"

namespace servicelocatord {
namespace {

// NextPiece appends to the string it is given, so the piece is cleared after each round to keep
// the sizes separate. What a call returning false might write is dropped here, which means the
// closing text has to arrive with a call that returns true.
std::vector<std::string> Pieces(const ServiceTree& tree, ListFormat format) {
  Listing listing(format);
  std::vector<std::string> pieces;
  std::string piece;
  while (listing.NextPiece(tree, piece)) {
    pieces.push_back(piece);
    piece.clear();
  }
  return pieces;
}

std::string Text(const boost::json::value& value) {
  return std::string(value.as_string());
}

// The added 4 steps over the blank line's own bytes. The response must contain that blank line.
std::string Body(const std::string& response) {
  return response.substr(response.find("\r\n\r\n") + 4);
}

// Entries come back in byte order of their names, not in publishing order, so the capital V sorts
// before the lower-case names. The port is read from the Mapping text of the value: 0443 gives
// 443, while a value without one, or 65536, which is past the 16-bit range, gives null.
TEST(Listing, JsonReadsBackAsTheEntriesWithTheirPorts) {
  ServiceTree tree(100);
  ASSERT_TRUE(tree.Publish("Vextron/Web Servers/VX Application Web Server/http",
                           "HTTP/1.0 200 OK\r\nContent-Length: 14\r\n\r\nMapping=8080\r\n"));
  ASSERT_TRUE(tree.Publish("q\"uote\\back\r\nslash\x01", "Mapping=0443"));
  ASSERT_TRUE(tree.Publish("caf\xC3\xA9 \xFF", "no port here"));
  ASSERT_TRUE(tree.Publish("too big", "Mapping=65536"));
  std::string response;
  for (const std::string& piece : Pieces(tree, ListFormat::kJson)) response += piece;
  EXPECT_EQ(response.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  EXPECT_NE(response.find("\r\nContent-Type: application/json\r\n"), std::string::npos);

  const boost::json::array entries = boost::json::parse(Body(response)).at("entries").as_array();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(Text(entries[0].at("name")), "Vextron/Web Servers/VX Application Web Server/http");
  EXPECT_EQ(entries[0].at("port").as_int64(), 8080);
  // The byte FF cannot occur in UTF-8, so it is replaced by U+FFFD, written EF BF BD; the valid
  // two-byte letter before it passes through unchanged.
  EXPECT_EQ(Text(entries[1].at("name")), "caf\xC3\xA9 \xEF\xBF\xBD");
  EXPECT_TRUE(entries[1].at("port").is_null());
  EXPECT_EQ(Text(entries[2].at("name")), "q\"uote\\back\r\nslash\x01");
  EXPECT_EQ(entries[2].at("port").as_int64(), 443);
  EXPECT_TRUE(entries[3].at("port").is_null());

  // An empty tree must still yield at least one piece, as front() relies on it, and that piece
  // alone must be a complete document.
  EXPECT_EQ(boost::json::parse(Body(Pieces(ServiceTree(1), ListFormat::kJson).front())),
            boost::json::parse(R"({"entries":[]})"));
}

TEST(Listing, PiecesStayBoundedAndTogetherHoldEveryEntryOnce) {
  ServiceTree tree(100000);
  constexpr int kEntries = 3000;
  const std::string filler(200, '<');  // grows sixfold... fourfold in HTML, as "&lt;"
  for (int i = 0; i < kEntries; ++i) {
    ASSERT_TRUE(tree.Publish(std::to_string(100000 + i) + filler, "Mapping=1"));
  }
  // One very long name, 5001 bytes with its z, tests the upper bound on a piece: an entry is not
  // split, so it can carry a piece well past the target size.
  const std::string huge(5000, '"');
  ASSERT_TRUE(tree.Publish("z" + huge, "Mapping=2"));
  for (const ListFormat format : {ListFormat::kHtml, ListFormat::kJson}) {
    const std::vector<std::string> pieces = Pieces(tree, format);
    std::string all;
    for (const std::string& piece : pieces) {
      // A piece ends with the entry that took it past the target size.
      EXPECT_LE(piece.size(), kListingPieceBytes + (6 + huge.size()) * kMaxEscapedBytesPerByte);
      all += piece;
    }
    // Guards against pieces that are too many times the target size: if the whole text were ten
    // targets long, more than five pieces would be required.
    EXPECT_GT(pieces.size(), all.size() / (2 * kListingPieceBytes));
    // The numbered names run from 100000 to 102999 and so start with 1, while the long one starts
    // with z. Including the markup before the name keeps digits elsewhere from being counted.
    const std::string marker = format == ListFormat::kHtml ? "<tr><td>1" : "{\"name\":\"1";
    std::size_t count = 0;
    for (std::size_t at = all.find(marker); at != std::string::npos;
         at = all.find(marker, at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, static_cast<std::size_t>(kEntries));
  }
}

TEST(Listing, EntriesChangingBetweenPiecesNeitherRepeatNorBreakIt) {
  ServiceTree tree(100000);
  const std::string filler(1000, 'x');
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(tree.Publish(std::to_string(100 + i) + filler, ""));
  Listing listing(ListFormat::kJson);
  std::string all;
  ASSERT_TRUE(listing.NextPiece(tree, all));
  // The changes below only make sense while the cursor stands between 100 and 150, so the test
  // stops here if the first piece reached further.
  ASSERT_EQ(all.find("\"150"), std::string::npos) << "the first piece already held everything";
  // Behind the cursor: a new entry is not shown and a deleted one stays shown once. Ahead of
  // it: deleted entries vanish and new ones appear.
  ASSERT_TRUE(tree.Publish("000 before", ""));
  EXPECT_EQ(tree.DeleteTree("100" + filler), 1u);
  for (int i = 150; i < 160; ++i) EXPECT_EQ(tree.DeleteTree(std::to_string(i) + filler), 1u);
  ASSERT_TRUE(tree.Publish("999 after", ""));
  while (listing.NextPiece(tree, all)) {
  }
  const boost::json::array entries = boost::json::parse(Body(all)).at("entries").as_array();
  // Of the 100 first entries, the ten from 150 to 159 are gone and "999 after" is added: 100 - 10
  // + 1 = 91. Deleting 100 does not lower the count, because it was already written out.
  ASSERT_EQ(entries.size(), 91u);
  EXPECT_EQ(Text(entries.front().at("name")), "100" + filler);
  EXPECT_EQ(Text(entries.back().at("name")), "999 after");
  for (const auto& entry : entries) {
    const std::string name = Text(entry.at("name"));
    EXPECT_NE(name, "000 before");
    EXPECT_FALSE(name >= "150" && name < "160") << name;
  }
}

TEST(Listing, HtmlEscapesNamesAndShowsPorts) {
  ServiceTree tree(10);
  ASSERT_TRUE(tree.Publish("a/<script>&", "HTTP/1.0 200 OK\r\n\r\nMapping=443\r\n"));
  ASSERT_TRUE(tree.Publish("b", "nothing"));
  std::string all;
  for (const std::string& piece : Pieces(tree, ListFormat::kHtml)) all += piece;
  EXPECT_NE(all.find("\r\nContent-Type: text/html\r\n"), std::string::npos);
  // The head goes out before the later pieces exist, and the tree may still change, so no total
  // length can be promised.
  EXPECT_EQ(all.find("Content-Length"), std::string::npos);
  EXPECT_NE(all.find("<tr><td>a/&lt;script&gt;&amp;</td><td>443</td></tr>\n"
                     "<tr><td>b</td><td></td></tr>\n</table>"),
            std::string::npos);
}

}  // namespace
}  // namespace servicelocatord
