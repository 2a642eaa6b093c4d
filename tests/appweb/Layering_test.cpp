// The engine's files form layers: a header and its source file are one component, no
// component reaches itself through the headers it includes, and the HTTP layer's folders
// depend only on the folders after them (transport, pipeline, handlers, exchange).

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

const fs::path kEngine = fs::path(WEBHOST_SOURCE_DIR) / "appweb";

// The engine's components named by their path below appweb/ without extension
// ("http/internal/transport/Listener"), each with the components it includes.
Graph EngineComponents() {
  const std::regex include(R"re(#include "appweb/([\w/]+)\.h")re");
  Graph graph;
  for (const auto& entry : fs::recursive_directory_iterator(kEngine)) {
    std::string extension = entry.path().extension().string();
    if (extension != ".h" && extension != ".cpp") continue;
    std::string component = fs::relative(entry.path(), kEngine).replace_extension().string();
    auto& uses = graph[component];
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      std::smatch match;
      if (std::regex_search(line, match, include) && match[1] != component) uses.insert(match[1]);
    }
  }
  return graph;
}

// The components whose names start with `prefix`, with only their edges among themselves.
Graph Within(const Graph& graph, const std::string& prefix) {
  Graph part;
  for (const auto& [node, uses] : graph) {
    if (node.rfind(prefix, 0) != 0) continue;
    auto& kept = part[node];
    for (const std::string& used : uses) {
      if (used.rfind(prefix, 0) == 0) kept.insert(used);
    }
  }
  return part;
}

// A component on a cycle, or "" when there is none.
std::string CycleMember(const Graph& graph) {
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

// The HTTP layer's folders, each allowed to include only itself and those after it.
const std::vector<std::string> kHttpLayers = {"transport", "pipeline", "handlers", "exchange"};
constexpr char kHttpInternal[] = "http/internal/";

// The rank of the HTTP folder a component lies in, or -1 outside them.
int HttpLayer(const std::string& component) {
  if (component.rfind(kHttpInternal, 0) != 0) return -1;
  std::string rest = component.substr(sizeof kHttpInternal - 1);
  for (size_t rank = 0; rank < kHttpLayers.size(); ++rank) {
    if (rest.rfind(kHttpLayers[rank] + "/", 0) == 0) return static_cast<int>(rank);
  }
  return -1;
}

// "A -> B" for each include that goes against the folder order.
std::vector<std::string> UpwardIncludes(const Graph& graph) {
  std::vector<std::string> wrong;
  for (const auto& [node, uses] : graph) {
    int from = HttpLayer(node);
    for (const std::string& used : uses) {
      int to = HttpLayer(used);
      if (from >= 0 && to >= 0 && to < from) wrong.push_back(node + " -> " + used);
    }
  }
  return wrong;
}

TEST(EngineLayeringTest, NoComponentIncludesItselfThroughOthers) {
  Graph graph = EngineComponents();
  ASSERT_TRUE(graph.count("runtime/internal/Runtime") && graph.count("http"));
  for (const char* folder : {"runtime/", "config/", "http/", "tls/"}) {
    EXPECT_EQ(CycleMember(Within(graph, folder)), "") << folder;
  }
  EXPECT_EQ(CycleMember({{"A", {"B"}}, {"B", {"C"}}, {"C", {"A"}}}), "A") << "the check sees one";
}

TEST(EngineLayeringTest, HttpFoldersDependOnlyOnThoseAfterThem) {
  Graph graph = EngineComponents();
  for (const std::string& layer : kHttpLayers) {
    EXPECT_TRUE(graph.count(kHttpInternal + layer + "/" +
                            (layer == "transport"  ? "Listener"
                             : layer == "pipeline" ? "Pipeline"
                             : layer == "handlers" ? "Handlers"
                                                   : "Exchange")))
        << layer << " has moved: the table above must follow";
  }
  for (const auto& [node, uses] : graph) {
    if (node.rfind(kHttpInternal, 0) == 0) {
      EXPECT_GE(HttpLayer(node), 0) << node << " lies in none of the HTTP folders";
    }
  }
  EXPECT_EQ(UpwardIncludes(graph), std::vector<std::string>{});
  EXPECT_EQ(UpwardIncludes({{"http/internal/exchange/A", {"http/internal/pipeline/B"}}}),
            std::vector<std::string>{"http/internal/exchange/A -> http/internal/pipeline/B"})
      << "the check sees one";
}

TEST(EngineLayeringTest, OnlyTheHttpLayerIncludesItsInternals) {
  Graph graph = EngineComponents();
  for (const auto& [node, uses] : graph) {
    if (node.rfind("http/", 0) == 0) continue;
    for (const std::string& used : uses) {
      EXPECT_NE(used.rfind(kHttpInternal, 0), 0u) << node << " includes " << used;
    }
  }
}

}  // namespace
