// The include structure of the product folders: no folder reaches into another folder's
// internal/ headers, and no component (a header and its source) includes itself round a circle.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The product's top folders, as the layout table of the README lists them.
const std::vector<std::string> kProductFolders = {
    "qsa",        "appweb", "traceengine", "servicelocator", "certificates", "webserver",
    "libwebhost", "peers",  "host"};

// Where one top folder may include another's internal/ headers: libwebhost.so is made of the web
// server objects and instantiates them.
const std::set<std::pair<std::string, std::string>> kInternalAllowed = {
    {"libwebhost", "webserver"}};

const fs::path kRoot = WEBHOST_SOURCE_DIR;

std::string TopFolder(const std::string& path) {
  return path.substr(0, path.find('/'));
}

// "a/b/C.h" and "a/b/C.cpp" are the component "a/b/C".
std::string Component(const std::string& path) {
  return path.substr(0, path.rfind('.'));
}

struct Include {
  std::string file;
  int line;
  std::string target;
};

std::vector<Include> ProductIncludes() {
  static const std::regex include(R"re(^\s*#\s*include\s+"([^"]+)")re");
  std::vector<Include> includes;
  for (const std::string& folder : kProductFolders) {
    for (const auto& entry : fs::recursive_directory_iterator(kRoot / folder)) {
      const std::string extension = entry.path().extension().string();
      if (extension != ".h" && extension != ".cpp") continue;
      const std::string file = fs::relative(entry.path(), kRoot).string();
      std::ifstream in(entry.path());
      std::string text;
      for (int line = 1; std::getline(in, text); ++line) {
        std::smatch match;
        if (std::regex_search(text, match, include)) includes.push_back({file, line, match[1]});
      }
    }
  }
  return includes;
}

TEST(Layering, NoFolderIncludesAnotherFoldersInternalHeaders) {
  const std::vector<Include> includes = ProductIncludes();
  ASSERT_GT(includes.size(), 100u) << "the scan found the tree at " << kRoot;
  for (const Include& include : includes) {
    if (include.target.find("/internal/") == std::string::npos) continue;
    const std::string from = TopFolder(include.file), to = TopFolder(include.target);
    if (from == to || kInternalAllowed.count({from, to})) continue;
    ADD_FAILURE() << include.file << ":" << include.line << " includes " << include.target;
  }
}

// Tarjan's strongly connected components over the component graph.
class Circles {
 public:
  explicit Circles(const std::map<std::string, std::set<std::string>>& graph) : graph_(graph) {
    for (const auto& [node, edges] : graph_) {
      if (!index_.count(node)) Visit(node);
    }
  }
  const std::vector<std::set<std::string>>& found() const { return found_; }

 private:
  void Visit(const std::string& node) {
    index_[node] = low_[node] = next_++;
    stack_.push_back(node);
    onStack_.insert(node);
    if (auto edges = graph_.find(node); edges != graph_.end()) {
      for (const std::string& to : edges->second) {
        if (!index_.count(to)) {
          Visit(to);
          low_[node] = std::min(low_[node], low_[to]);
        } else if (onStack_.count(to)) {
          low_[node] = std::min(low_[node], index_[to]);
        }
      }
    }
    if (low_[node] != index_[node]) return;
    std::set<std::string> circle;
    std::string member;
    do {
      member = stack_.back();
      stack_.pop_back();
      onStack_.erase(member);
      circle.insert(member);
    } while (member != node);
    if (circle.size() > 1) found_.push_back(circle);
  }

  const std::map<std::string, std::set<std::string>>& graph_;
  std::map<std::string, int> index_, low_;
  std::vector<std::string> stack_;
  std::set<std::string> onStack_;
  int next_ = 0;
  std::vector<std::set<std::string>> found_;
};

TEST(Layering, NoComponentIncludesItselfRoundACircle) {
  std::map<std::string, std::set<std::string>> graph;
  for (const Include& include : ProductIncludes()) {
    if (!fs::exists(kRoot / include.target)) continue;  // a system or generated header
    const std::string from = Component(include.file), to = Component(include.target);
    if (from != to) graph[from].insert(to);
  }
  const Circles circles(graph);
  for (const auto& circle : circles.found()) {
    std::string members;
    for (const std::string& member : circle) members += " " + member;
    ADD_FAILURE() << "include circle:" << members;
  }
}

}  // namespace
