/*
 * Checks how the tree stores, deletes and walks names: each test fills a fresh tree through
 * Publish and reads it back with Lookup, size or VisitAfter. The constructor argument is the
 * number of entries the tree may hold. Walks go in name order, and VisitAfter returns false when
 * the callback ended the walk early.
 */
#include "peers/servicelocator/ServiceTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  // Only a slash after the prefix makes a descendant, so a/bc stays. So does a/b-, although it
  // sorts between a/b and a/b/http because '-' is below '/'.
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
  std::vector<std::string> seen;
  EXPECT_TRUE(tree.VisitAfter(nullptr, [&](const std::string& name, const std::string& value) {
    seen.push_back(name + "=" + value);
    return true;
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"x=4", "y=2"}));
}

TEST(ServiceTree, VisitAfterResumesByNameAndStopsWhenAsked) {
  ServiceTree tree(100);
  for (const char* name : {"a", "b", "c", "d"}) ASSERT_TRUE(tree.Publish(name, ""));
  std::string seen;
  const std::string after = "b";
  EXPECT_FALSE(tree.VisitAfter(&after, [&](const std::string& name, const std::string&) {
    seen += name;
    // Returning false ends the walk once c has been seen, so d is left out; b is missing because
    // the walk starts strictly after the given name.
    return name != "c";
  }));
  EXPECT_EQ(seen, "c");
  // A name that is not in the tree resumes where it would sort.
  const std::string gone = "bb";
  seen.clear();
  EXPECT_TRUE(tree.VisitAfter(&gone, [&](const std::string& name, const std::string&) {
    seen += name;
    return true;
  }));
  EXPECT_EQ(seen, "cd");
}

}  // namespace
}  // namespace servicelocatord
