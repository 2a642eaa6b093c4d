// The runtime's files form layers: a header and its source file are one component, and no
// component reaches itself through the runtime headers it includes.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Graph = std::map<std::string, std::set<std::string>>;

Graph runtimeComponents() {
  const fs::path root = fs::path(WEBHOST_SOURCE_DIR) / "appweb" / "runtime";
  const std::regex include(R"re(#include "appweb/runtime/(?:internal/)?(\w+)\.h")re");
  Graph graph;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string extension = entry.path().extension().string();
    if (extension != ".h" && extension != ".cpp") continue;
    std::string component = entry.path().stem().string();
    auto& uses = graph[component];
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      std::smatch match;
      if (std::regex_search(line, match, include) && match[1] != component) uses.insert(match[1]);
    }
  }
  return graph;
}

// A component on a cycle, or "" when there is none.
std::string cycleMember(const Graph& graph) {
  std::map<std::string, int> state;  // 1 while on the path, 2 once done
  std::function<bool(const std::string&)> reaches = [&](const std::string& node) {
    state[node] = 1;
    auto found = graph.find(node);
    if (found != graph.end()) {
      for (const std::string& next : found->second) {
        if (state[next] == 1 || (state[next] == 0 && reaches(next))) return true;
      }
    }
    state[node] = 2;
    return false;
  };
  for (const auto& [node, uses] : graph) {
    if (state[node] == 0 && reaches(node)) return node;
  }
  return "";
}

TEST(RuntimeLayeringTest, NoComponentIncludesItselfThroughOthers) {
  Graph graph = runtimeComponents();
  ASSERT_TRUE(graph.count("Log") && graph.count("Runtime") && graph.count("File"));
  EXPECT_EQ(cycleMember(graph), "");
  EXPECT_EQ(cycleMember({{"A", {"B"}}, {"B", {"C"}}, {"C", {"A"}}}), "A") << "the check sees one";
}

}  // namespace
