#pragma once
// The hosts of one endpoint indexed by name, so that picking the host of a request costs the
// same whether the endpoint serves one host or a thousand: exact names in a hash of their
// case-folded form, "*." names in a second hash keyed by their suffix.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "appweb/http.h"

namespace appweb {

class HostTable {
 public:
  // How deep a "*.example.test" name reaches: any number of labels (Host header), or exactly
  // one, as a certificate's wildcard does (TLS server names).
  enum class Wildcards { kAnyDepth, kOneLabel };

  // Two hosts of the endpoint that claim one name: the first declared keeps it.
  struct Claim {
    std::string name;
    const HttpHost* holder;
    const HttpHost* loser;
  };

  // Indexes `hosts` (the endpoint's, default first). The endpoint's default host is its first
  // host without names, else its first host.
  explicit HostTable(const std::vector<std::shared_ptr<HttpHost>>& hosts);

  // The host that names `name` (case-insensitive): an exact name first, then the "*." name
  // with the longest suffix; null when none does.
  const HttpHost* FindNamed(std::string_view name, Wildcards wildcards) const;
  // FindNamed, else the endpoint's default host; null only when the endpoint has no host.
  const HttpHost* Find(std::string_view name, Wildcards wildcards) const;
  const HttpHost* DefaultHost() const { return default_; }
  const std::vector<Claim>& duplicates() const { return duplicates_; }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  using Map = std::unordered_map<std::string, const HttpHost*, Hash, std::equal_to<>>;

  void Insert(Map& map, std::string key, const std::string& name, const HttpHost* host);

  Map exact_;
  Map wildcards_;  // key: the suffix with its leading dot (".example.test")
  const HttpHost* default_ = nullptr;
  std::vector<Claim> duplicates_;
};

// The host part of a Host header or authority: without the port, IPv6 brackets removed.
std::string_view HostPart(std::string_view authority);

}  // namespace appweb
