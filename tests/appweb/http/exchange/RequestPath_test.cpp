/*
 * Feeds request targets to ParseRequestTarget and checks the decoded path, query and authority, or
 * the refusal with 400, then checks escaping in the other direction. Each target is parsed into a
 * fresh RequestTarget, so nothing carries over from the one before.
 */
#include "appweb/http/internal/exchange/RequestPath.h"

#include <gtest/gtest.h>

namespace appweb::http {
namespace {

struct Accepted {
  const char* target;
  const char* path;
  const char* query;
};

TEST(RequestPathTest, NormalisesAcceptedTargets) {
  // Only the path is decoded and normalised: %20 becomes a space there, while %2F in the query
  // stays as sent. Names such as "..." and "..x" are ordinary segments.
  const Accepted cases[] = {
      {"/", "/", ""},
      {"/index.html", "/index.html", ""},
      {"/a//b/./c.txt", "/a/b/c.txt", ""},
      {"/dir/", "/dir/", ""},
      {"/a%20b.txt?x=1&y=%2F", "/a b.txt", "x=1&y=%2F"},
      {"/caf%C3%A9", "/caf\xC3\xA9", ""},
      {"/...", "/...", ""},
      {"/.hidden/..x", "/.hidden/..x", ""},
      {"http://example.com/x/y?q", "/x/y", "q"},
      {"HTTPS://example.com", "/", ""},
      {"http://example.com:1234?q=1", "/", "q=1"},
  };
  for (const auto& c : cases) {
    RequestTarget out;
    ASSERT_EQ(ParseRequestTarget(c.target, out), kTargetOk) << c.target;
    EXPECT_EQ(out.path, c.path) << c.target;
    EXPECT_EQ(out.query, c.query) << c.target;
  }
  RequestTarget absolute;
  ASSERT_EQ(ParseRequestTarget("http://example.com:81/x", absolute), kTargetOk);
  EXPECT_EQ(absolute.authority, "example.com:81");
}

TEST(RequestPathTest, RefusesEverythingThatCouldLeaveTheDocuments) {
  // Dot-dot segments are refused, not resolved: even /a/.., which would stay inside the root, gets
  // 400. An encoded slash is refused too, with or without dots around it.
  const char* hostile[] = {
      "/../etc/passwd",
      "/a/../../etc/passwd",
      "/a/..",
      "/%2e%2e/etc/passwd",
      "/%2E%2e/x",
      "/.%2e/x",
      "/a%2f..%2f..%2fetc",
      "/a%2Fb",
      "/..\\..\\etc",
      "/a%5c..%5cb",
      "/a%00.html",
      "/%c0%ae%c0%ae/etc",  // overlong '.'
      "/%c0%af",            // overlong '/'
      "/%e0%80%af",
      "/%ed%a0%80",  // surrogate
      "/%f8%88%80%80%80",
      "/%ff",
      "/%",
      "/%4",
      "/%zz",
      "/a%0d%0aSet-Cookie:x",
      "etc/passwd",
      "*",
      "",
      "ftp://host/x",
      "http://user@host/x",
      "http:///x",
      "/a#frag",
  };
  for (const char* target : hostile) {
    RequestTarget out;
    EXPECT_EQ(ParseRequestTarget(target, out), 400) << target;
  }
  RequestTarget out;
  // The explicit length of 4 keeps the NUL and the b; as a C string the target would end at /a.
  EXPECT_EQ(ParseRequestTarget(std::string_view("/a\0b", 4), out), 400);
}

TEST(RequestPathTest, EscapesPathsForHeadersAndLinks) {
  std::string path;
  // Slashes stay as they are, since they separate the segments.
  AppendEscapedPath(path, "/a b/\"x\"<y>.txt");
  EXPECT_EQ(path, "/a%20b/%22x%22%3Cy%3E.txt");
}

}  // namespace
}  // namespace appweb::http
