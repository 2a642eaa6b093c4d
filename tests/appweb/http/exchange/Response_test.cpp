#include "appweb/http/internal/exchange/Response.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace appweb::http {
namespace {

// The counts where the first storage of a response used to end: the 33rd field was dropped
// and a value kept past 4 KiB came back empty.
constexpr size_t kOldFieldRoom = 32;
constexpr size_t kOldKeptRoom = 4096;

std::string Head(const Response& response) {
  std::string head;
  response.Serialize(false, head);
  return head;
}

TEST(ResponseTest, KeepsFieldsPastTheFirstStorage) {
  Response response;
  response.Clear();
  std::vector<std::string> names;
  for (size_t i = 0; i <= kOldFieldRoom; ++i) names.push_back("X-Field-" + std::to_string(i));
  for (const auto& name : names) response.Add(name, response.Keep(name + "-value"));
  std::string head = Head(response);
  for (const auto& name : names) {
    EXPECT_NE(head.find("\r\n" + name + ": " + name + "-value\r\n"), std::string::npos) << name;
  }
  bool found = false;
  EXPECT_EQ(response.Find(names.back(), &found), names.back() + "-value");
  EXPECT_TRUE(found);
}

TEST(ResponseTest, KeptValuesStayValidAsStorageGrows) {
  Response response;
  response.Clear();
  // Fills the first storage exactly, then goes one byte past it, then asks for one value
  // larger than any block.
  std::string first(kOldKeptRoom - 1, 'a');
  std::string_view a = response.Keep(first);
  std::string_view b = response.Keep("bc");
  std::string huge(3 * kOldKeptRoom, 'z');
  std::string_view c = response.Keep(huge);
  std::string_view d = response.Keep("d");
  EXPECT_EQ(a, first);
  EXPECT_EQ(b, "bc");
  EXPECT_EQ(c, huge);
  EXPECT_EQ(d, "d");
  response.Add("Location", c);
  EXPECT_NE(Head(response).find("\r\nLocation: " + huge + "\r\n"), std::string::npos);
}

TEST(ResponseTest, ReuseForgetsThePreviousAnswer) {
  Response response;
  response.Clear();
  for (size_t i = 0; i < 3 * kOldFieldRoom; ++i) {
    response.Add("X-Big", response.Keep(std::string(kOldKeptRoom / 8, 'q')));
  }
  response.Reset();
  response.Add("X-Small", response.Keep("s"));
  std::string head = Head(response);
  EXPECT_EQ(head.find("X-Big"), std::string::npos);
  EXPECT_NE(head.find("\r\nX-Small: s\r\n"), std::string::npos);
  EXPECT_NE(head.find("\r\nServer: libwebhost\r\n"), std::string::npos);
}

}  // namespace
}  // namespace appweb::http
