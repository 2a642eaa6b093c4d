#include "appweb/model/internal/HostTable.h"

#include <array>

#include "appweb/model/internal/Host.h"
#include "qsa/Text.h"

namespace appweb {
namespace {

// No configured name is longer (ServerName refuses longer ones), so a longer one matches none.
constexpr size_t kMaxName = 255;

// `name` in lower case in `buffer`; false when it is too long to be anybody's name.
bool Fold(std::string_view name, std::array<char, kMaxName>& buffer, std::string_view& folded) {
  if (name.size() > buffer.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) buffer[i] = vx::qsa::text::ToLowerAscii(name[i]);
  folded = std::string_view(buffer.data(), name.size());
  return true;
}

std::string FoldCopy(std::string_view name) {
  return vx::qsa::text::ToLowerAscii(name);
}

}  // namespace

HostTable::HostTable(const std::vector<std::shared_ptr<HttpHost>>& hosts) {
  for (const auto& host : hosts) {
    const auto& names = host->data->names;
    if (names.empty() && !default_) default_ = host.get();
    for (const std::string& name : names) {
      if (name.size() > 2 && name.starts_with("*.")) {
        Insert(wildcards_, FoldCopy(std::string_view(name).substr(1)), name, host.get());
      } else {
        Insert(exact_, FoldCopy(name), name, host.get());
      }
    }
  }
  if (!default_ && !hosts.empty()) default_ = hosts.front().get();
}

void HostTable::Insert(Map& map, std::string key, const std::string& name, const HttpHost* host) {
  auto [at, inserted] = map.emplace(std::move(key), host);
  if (!inserted && at->second != host) duplicates_.push_back({name, at->second, host});
}

const HttpHost* HostTable::FindNamed(std::string_view name, Wildcards wildcards) const {
  // A table without names (one default host, the usual embedded setup) has nothing to fold
  // the name for.
  if (exact_.empty() && wildcards_.empty()) return nullptr;
  std::array<char, kMaxName> buffer;
  std::string_view folded;
  if (name.empty() || !Fold(name, buffer, folded)) return nullptr;
  if (auto found = exact_.find(folded); found != exact_.end()) return found->second;
  if (wildcards_.empty()) return nullptr;
  // Each dot after the first label starts a shorter suffix: the first one found is the longest.
  for (size_t dot = folded.find('.', 1); dot != std::string_view::npos;
       dot = folded.find('.', dot + 1)) {
    if (auto found = wildcards_.find(folded.substr(dot)); found != wildcards_.end()) {
      return found->second;
    }
    if (wildcards == Wildcards::kOneLabel) break;
  }
  return nullptr;
}

const HttpHost* HostTable::Find(std::string_view name, Wildcards wildcards) const {
  const HttpHost* named = FindNamed(name, wildcards);
  return named ? named : default_;
}

std::string_view HostPart(std::string_view authority) {
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    return close == std::string_view::npos ? authority : authority.substr(1, close - 1);
  }
  return authority.substr(0, authority.find(':'));
}

}  // namespace appweb
