// docs/configuration.md against the directive table webhost's servers use: the engine's core
// directives plus the two that libwebhost adds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "appweb/appweb.h"
#include "appweb/model/internal/Appweb.h"
#include "appweb/mpr.h"
#include "webserver/internal/Directives.h"

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Each entry: "### `Name`" (a block as "<Name>"), then its "- Form:", "- Scope:", "- Default:"
// and "- Example:" lines. Keyed by the name as the engine keys it (lower case, "<name" for a
// block), valued by the fields the entry has.
std::map<std::string, std::set<std::string>> DocumentedDirectives() {
  std::ifstream in(CONFIGURATION_DOC);
  EXPECT_TRUE(in) << CONFIGURATION_DOC;
  std::map<std::string, std::set<std::string>> entries;
  std::string current;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("### `") && line.ends_with("`")) {
      std::string name = line.substr(5, line.size() - 6);
      if (name.starts_with('<') && name.ends_with('>')) name.pop_back();
      current = Lower(name);
      EXPECT_EQ(entries.count(current), 0u) << "documented twice: " << name;
      entries[current];
    } else if (line.starts_with("## ")) {
      current.clear();
    } else if (!current.empty() && line.starts_with("- ")) {
      const size_t colon = line.find(": ");
      if (colon != std::string::npos) entries[current].insert(line.substr(2, colon - 2));
    }
  }
  return entries;
}

class ConfigurationReferenceTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(mprCreate(0, nullptr, MPR_USER_EVENTS_THREAD), nullptr);
    appweb_ = maCreateAppweb();
    ASSERT_NE(appweb_, nullptr);
    vx::webserver::internal::AddHostDirectives(appweb_);
  }
  void TearDown() override { mprDestroy(1); }

  MaAppweb* appweb_ = nullptr;
};

TEST_F(ConfigurationReferenceTest, EveryDirectiveIsDocumentedWithFormScopeDefaultAndExample) {
  const auto documented = DocumentedDirectives();
  const std::set<std::string> fields = {"Form", "Scope", "Default", "Example"};
  ASSERT_FALSE(appweb_->data->directives.empty());
  for (const auto& [name, handler] : appweb_->data->directives) {
    // A closing tag is documented with its block.
    const std::string entry = name.starts_with("</") ? "<" + name.substr(2) : name;
    const auto found = documented.find(entry);
    if (found == documented.end()) {
      ADD_FAILURE() << name << " is not documented";
      continue;
    }
    EXPECT_EQ(found->second, fields) << name;
  }
}

TEST_F(ConfigurationReferenceTest, EveryDocumentedDirectiveIsAccepted) {
  // <If> is read by the parser itself.
  const std::set<std::string> outsideTheTable = {"<if"};
  for (const auto& [name, fields] : DocumentedDirectives()) {
    EXPECT_TRUE(appweb_->data->directives.count(name) == 1 || outsideTheTable.count(name) == 1)
        << name << " is documented but the engine does not accept it";
  }
}

}  // namespace
