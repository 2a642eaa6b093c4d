/*
 * Checks how a host name picks a virtual host, and how an authority is cut down to its host part.
 * The fixture builds hosts in declaration order and a table is made from that list, so the order
 * of the Add calls decides which host is the default and who keeps a contested name. Lookups are
 * compared by label or by pointer.
 */
#include "appweb/model/internal/HostTable.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "appweb/model/internal/Host.h"

namespace appweb {
namespace {

using Wildcards = HostTable::Wildcards;

// Hosts named by their first name ("" for one without names), in declaration order.
class HostTableTest : public ::testing::Test {
 protected:
  // The returned pointer stays valid for the whole test, because hosts_ shares ownership of the
  // host.
  HttpHost* Add(const std::string& label, std::vector<std::string> names) {
    auto host = MakeHost(label.c_str(), std::make_shared<HttpLimits>());
    host->data->names = std::move(names);
    hosts_.push_back(host);
    return host.get();
  }
  std::string Find(const HostTable& table, std::string_view name, Wildcards wildcards) {
    const HttpHost* host = table.Find(name, wildcards);
    // A null result gets a text of its own, so that a failed lookup shows up as a plain string
    // mismatch.
    return host ? host->name : "(none)";
  }

  std::vector<std::shared_ptr<HttpHost>> hosts_;
};

TEST_F(HostTableTest, ExactNamesThenTheLongestWildcardThenTheDefault) {
  Add("named-main", {"main.test"});
  Add("first-unnamed", {});
  Add("wild", {"*.example.test"});
  Add("deeper", {"*.b.example.test"});
  Add("exact", {"www.example.test", "Other.Test"});
  Add("second-unnamed", {});
  HostTable table(hosts_);
  // Longer than the 253 characters a DNS name may have; the lookup has to fall through to the
  // default.
  const std::string tooLong(300, 'a');
  struct Case {
    std::string_view name;
    Wildcards wildcards;
    const char* host;
  };
  // The depth matters for x.a.example.test: *.example.test would have to cover the two labels x.a,
  // which kAnyDepth permits and kOneLabel does not, so the latter ends at the first host without
  // names.
  const Case cases[] = {
      {"main.test", Wildcards::kAnyDepth, "named-main"},
      {"MAIN.Test", Wildcards::kAnyDepth, "named-main"},
      {"other.test", Wildcards::kAnyDepth, "exact"},
      // An exact name wins over a wildcard declared before it.
      {"www.example.test", Wildcards::kAnyDepth, "exact"},
      {"a.example.test", Wildcards::kAnyDepth, "wild"},
      {"a.b.example.test", Wildcards::kAnyDepth, "deeper"},
      {"x.a.example.test", Wildcards::kAnyDepth, "wild"},
      {"x.a.example.test", Wildcards::kOneLabel, "first-unnamed"},
      {"a.b.example.test", Wildcards::kOneLabel, "deeper"},
      {"a.example.test", Wildcards::kOneLabel, "wild"},
      // The wildcard needs a label of its own.
      {"example.test", Wildcards::kAnyDepth, "first-unnamed"},
      {".example.test", Wildcards::kAnyDepth, "first-unnamed"},
      {"", Wildcards::kAnyDepth, "first-unnamed"},
      {"unknown.test", Wildcards::kAnyDepth, "first-unnamed"},
      {tooLong, Wildcards::kAnyDepth, "first-unnamed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Find(table, c.name, c.wildcards), c.host) << c.name;
  }
  // Unlike Find, FindNamed does not fall back to the default host.
  EXPECT_EQ(table.FindNamed("unknown.test", Wildcards::kAnyDepth), nullptr);
}

TEST_F(HostTableTest, WithoutAnUnnamedHostTheFirstIsTheDefault) {
  HttpHost* first = Add("a", {"a.test"});
  Add("b", {"b.test"});
  EXPECT_EQ(HostTable(hosts_).DefaultHost(), first);
  // With no hosts there is no default either, so null is the one case where Find has nothing to
  // give.
  EXPECT_EQ(HostTable({}).Find("a.test", Wildcards::kAnyDepth), nullptr);
}

TEST_F(HostTableTest, ANameClaimedTwiceStaysWithTheFirstAndIsReported) {
  HttpHost* first = Add("first", {"dup.test", "*.wild.test"});
  // The first name differs from the earlier claim only in case and still counts as the same name.
  HttpHost* second = Add("second", {"DUP.test", "*.wild.test", "own.test"});
  HostTable table(hosts_);
  EXPECT_EQ(table.Find("dup.test", Wildcards::kAnyDepth), first);
  EXPECT_EQ(table.Find("x.wild.test", Wildcards::kAnyDepth), first);
  // Losing two names does not cost a host the others it declares.
  EXPECT_EQ(table.Find("own.test", Wildcards::kAnyDepth), second);
  // Stops the test here on a wrong count, since the lines below index into the list.
  ASSERT_EQ(table.duplicates().size(), 2u);
  // The report keeps the spelling of the host that lost the name.
  EXPECT_EQ(table.duplicates()[0].name, "DUP.test");
  EXPECT_EQ(table.duplicates()[0].holder, first);
  EXPECT_EQ(table.duplicates()[0].loser, second);
  EXPECT_EQ(table.duplicates()[1].name, "*.wild.test");
}

TEST(HostPartTest, PortAndBracketsGo) {
  // Brackets go only as a pair: [::1 has no closing one and comes back whole, its colons not taken
  // for a port.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a.test", "a.test"},
      {"a.test:8080", "a.test"},
      {"[::1]:8080", "::1"},
      {"[::1]", "::1"},
      {"[::1", "[::1"},
      {"", ""},
      {"127.0.0.1:80", "127.0.0.1"},
  };
  for (const auto& [authority, host] : cases) EXPECT_EQ(HostPart(authority), host) << authority;
}

}  // namespace
}  // namespace appweb
