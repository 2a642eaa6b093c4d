#include "appweb/model/internal/RouteTable.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "appweb/model/internal/Route.h"
#include "appweb/model/internal/RoutePattern.h"

namespace appweb {
namespace {

RoutePattern::Outcome PatternMatches(const HttpRoute& route, std::string_view path) {
  return route.data->matcher->Match(path);
}

// The rule the table replaces, as it was: every route in order, the longest matching pattern,
// the first of equals.
const HttpRoute* LinearSelect(const std::vector<std::shared_ptr<HttpRoute>>& routes,
                              std::string_view path) {
  const HttpRoute* best = nullptr;
  size_t bestLength = 0;
  for (const auto& route : routes) {
    std::string_view pattern = route->pattern != nullptr ? route->pattern : "";
    bool matches = route->data->matcher ? route->data->matcher->Matches(path)
                                        : path.substr(0, pattern.size()) == pattern;
    if ((!best || pattern.size() > bestLength) && matches) {
      best = route.get();
      bestLength = pattern.size();
    }
  }
  return best;
}

std::shared_ptr<HttpRoute> Route(const std::string& pattern) {
  auto route = MakeRoute(pattern.c_str(), std::make_shared<HttpLimits>());
  if (pattern.starts_with('^')) {
    std::string error;
    route->data->matcher = RoutePattern::Compile(pattern, "test", error);
    EXPECT_NE(route->data->matcher, nullptr) << pattern << ": " << error;
  }
  return route;
}

std::vector<std::shared_ptr<HttpRoute>> Routes(const std::vector<std::string>& patterns) {
  std::vector<std::shared_ptr<HttpRoute>> routes;
  for (const auto& pattern : patterns) routes.push_back(Route(pattern));
  return routes;
}

void ExpectSameChoice(const std::vector<std::shared_ptr<HttpRoute>>& routes,
                      const std::vector<std::string>& paths) {
  RouteTable table(routes);
  for (const std::string& path : paths) {
    const HttpRoute* expected = LinearSelect(routes, path);
    const HttpRoute* got = table.Select(path, PatternMatches);
    EXPECT_EQ(got, expected) << path << ": got " << (got ? got->pattern : "(none)") << ", expected "
                             << (expected ? expected->pattern : "(none)");
  }
}

TEST(RouteTableTest, ChoosesAsTheScanOfEveryRouteDid) {
  // Equal patterns, nested prefixes, prefixes without a slash, regular expressions longer,
  // shorter and as long as the literal that also matches, and one declared before it.
  auto routes = Routes({"", "/a/", "/a/b/", "/a/b/", "/ab", "/a", "^/a/b/c", "^/a/.*", "^/x",
                        "/x/y/z/w", "^/x/y/z/", "^/q/", "/q/r", "/", "^/a/b/$"});
  ExpectSameChoice(routes, {"/", "/a", "/a/", "/a/b", "/a/b/", "/a/b/c", "/a/b/cd", "/ab", "/abc",
                            "/x", "/x/y/z/", "/x/y/z/w", "/q/r", "/q/", "/zzz", ""});
  RouteTable table(routes);
  EXPECT_EQ(table.Select("/a/b/x", PatternMatches), routes[7].get()) << "^/a/.* is longer";
  EXPECT_EQ(table.Select("/a/b/", PatternMatches), routes[14].get());
  EXPECT_EQ(table.Select("/ab", PatternMatches), routes[4].get());
}

// Literal patterns of one length are told apart by their bytes, the last one included: the
// table skips a length whose patterns all end otherwise than the path's prefix does.
TEST(RouteTableTest, PatternsOfOneLengthEndingInDifferentBytes) {
  auto routes = Routes({"", "/ab", "/a/", "/aZ", "/a\xff", "/x/y/"});
  ExpectSameChoice(routes, {"/ab", "/abc", "/a/", "/a/b", "/ac", "/aZ/q", "/a\xff", "/a\xfe",
                            "/x/y", "/x/y/", "/x/yz", "/a"});
  RouteTable table(routes);
  EXPECT_EQ(table.Select("/a/b", PatternMatches), routes[2].get());
  EXPECT_EQ(table.Select("/ac", PatternMatches), routes[0].get());
}

TEST(RouteTableTest, WithoutADefaultRouteAPathMayMatchNothing) {
  auto routes = Routes({"/only/", "^/re$"});
  RouteTable table(routes);
  EXPECT_EQ(table.Select("/other", PatternMatches), nullptr);
  EXPECT_EQ(table.Select("/re", PatternMatches), routes[1].get());
  EXPECT_EQ(RouteTable({}).Select("/", PatternMatches), nullptr);
}

// The empty pattern matches every path; of two, the first declared is the choice.
TEST(RouteTableTest, TheFirstEmptyPatternCatchesWhatNoLongerRouteTakes) {
  auto routes = Routes({"/a/", "", "^/r", ""});
  ExpectSameChoice(routes, {"", "/", "/a", "/a/", "/r", "/zzz"});
  RouteTable table(routes);
  EXPECT_EQ(table.Select("/zzz", PatternMatches), routes[1].get());
  EXPECT_EQ(table.Select("", PatternMatches), routes[1].get());
}

// Many random tables over a small alphabet, so that prefixes share and collide often.
TEST(RouteTableTest, RandomTablesChooseAsTheScanDid) {
  std::mt19937 random(22);
  auto text = [&](size_t most) {
    static constexpr char kAlphabet[] = "ab/";
    std::string out;
    for (size_t n = random() % (most + 1); n > 0; --n) out += kAlphabet[random() % 3];
    return out;
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> patterns;
    for (int i = random() % 12; i >= 0; --i) {
      patterns.push_back(random() % 4 == 0 ? "^/" + text(3) : "/" + text(5));
    }
    std::vector<std::string> paths;
    for (int i = 0; i < 20; ++i) paths.push_back("/" + text(7));
    ExpectSameChoice(Routes(patterns), paths);
  }
}

}  // namespace
}  // namespace appweb
