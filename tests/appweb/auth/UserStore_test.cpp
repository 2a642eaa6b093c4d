/*
 * Checks the reading of a user file into a UserStore and the store's counts of digest passwords.
 * The fixture writes the given text to a temporary file, reads it back through UserStore::Read and
 * removes the file afterwards. A failed read gives no store and puts the reason in the error
 * string.
 */
#include "appweb/auth/internal/UserStore.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace appweb::auth {
namespace {

class UserStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time from sharing a file.
    path_ = std::filesystem::temp_directory_path() /
            ("appweb-users-" + std::to_string(::getpid()) + ".txt");
  }
  void TearDown() override { std::filesystem::remove(path_); }
  std::shared_ptr<UserStore> Read(const std::string& text, std::string& error) {
    // The unnamed stream is closed at the end of this statement, so the text is on file before it
    // is read.
    std::ofstream(path_, std::ios::binary) << text;
    return UserStore::Read(path_.string(), error);
  }
  std::filesystem::path path_;
};

TEST_F(UserStoreTest, ReadsUsersWithTheirRoles) {
  std::string error;
  // Comments, blank lines, a CRLF ending, leading spaces and a space after the comma must all
  // leave no trace in names or roles.
  auto store = Read(
      "# staff\n\n"
      "joe:$2y$05$SZYqEM6mMr8wU4L/iSsXdexbC72iK7k3AwBzCzD55ojN4Q4jwei8i\r\n"
      "  ann:42c91379ef2afd89b7937690a38ad3c5:staff, admin\n",
      error);
  ASSERT_TRUE(store) << error;
  EXPECT_EQ(store->size(), 2u);
  ASSERT_TRUE(store->Find("joe"));
  EXPECT_TRUE(store->Find("joe")->roles.empty());
  ASSERT_TRUE(store->Find("ann"));
  EXPECT_EQ(store->Find("ann")->roles, (std::vector<std::string>{"staff", "admin"}));
  EXPECT_EQ(store->Find("bob"), nullptr);
  EXPECT_EQ(store->Md5Users(), 1u);
  EXPECT_EQ(store->Sha256Users(), 0u);
  UserStore copy(*store);
  // A copy gets a version of its own, even before it is changed.
  EXPECT_NE(copy.version(), store->version());
  copy.Set("ann", {"$6$ym0tOO5BCqLLA5MM$x", {}});
  EXPECT_EQ(copy.Md5Users(), 0u) << "a replaced password is counted no more";
}

TEST_F(UserStoreTest, BadLinesAreNamed) {
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {"joe:42c91379ef2afd89b7937690a38ad3c5\njoe\n", "line 2: expected NAME:HASH"},
      {"joe:secret\n", "line 1: the password of \"joe\" is in no known form"},
      {":42c91379ef2afd89b7937690a38ad3c5\n", "line 1: bad user name"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(Read(c.text, error)) << c.text;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  std::string error;
  EXPECT_FALSE(UserStore::Read("/nonexistent/users", error));
  EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

}  // namespace
}  // namespace appweb::auth
