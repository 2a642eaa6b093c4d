#include "peers/servicelocator/ServiceTree.h"

#include <gtest/gtest.h>

namespace servicelocatord {
namespace {

TEST(ServiceTree, DeleteTreeRemovesTheNodeAndItsDescendantsOnly) {
  ServiceTree tree(100);
  for (const char* name : {"a/b", "a/b/http", "a/b/https", "a/b/c/d", "a/bc", "a/b-", "a", "b"}) {
    ASSERT_TRUE(tree.Publish(name, name));
  }
  EXPECT_EQ(tree.DeleteTree("a/b/"), 4u);  // a trailing slash names the same node
  EXPECT_FALSE(tree.Lookup("a/b/http"));
  EXPECT_FALSE(tree.Lookup("a/b/c/d"));
  EXPECT_EQ(tree.Lookup("a/bc"), "a/bc");
  EXPECT_EQ(tree.Lookup("a/b-"), "a/b-");
  EXPECT_EQ(tree.Lookup("a"), "a");
  EXPECT_EQ(tree.DeleteTree("missing"), 0u);
  EXPECT_EQ(tree.size(), 4u);
}

TEST(ServiceTree, PublishReplacesAndRespectsTheCapacity) {
  ServiceTree tree(2);
  EXPECT_TRUE(tree.Publish("x", "1"));
  EXPECT_TRUE(tree.Publish("y", "2"));
  EXPECT_FALSE(tree.Publish("z", "3"));
  EXPECT_TRUE(tree.Publish("x", "4"));  // replacing needs no room
  EXPECT_EQ(tree.Lookup("x"), "4");
  EXPECT_FALSE(tree.Lookup("z"));
  const auto entries = tree.Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, "x");
  EXPECT_EQ(entries[1].second, "2");
}

}  // namespace
}  // namespace servicelocatord
