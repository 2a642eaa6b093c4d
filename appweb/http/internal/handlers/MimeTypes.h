#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace appweb::http {

// Maps file extensions (without the dot, compared case-insensitively) to media types.
class MimeTypes {
 public:
  // A table holding only the built-in types.
  MimeTypes();

  // WithSystemFile("/etc/mime.types"), loaded once per process.
  static const MimeTypes& System();
  // The types of the system's mime.types file at `path`, with the built-in table for the
  // extensions it lacks (all of them when the file is missing).
  static MimeTypes WithSystemFile(const std::string& path);

  // Adds every "type ext ext..." line of a mime.types file; later entries win.
  // Returns false when the file cannot be read.
  bool LoadFile(const std::string& path);

  // Adds `type` for each extension of the space- or comma-separated `extensions`
  // (a leading dot is accepted).
  void Add(std::string_view type, std::string_view extensions);

  // The type for `extension`, or empty when unknown.
  std::string_view Find(std::string_view extension) const;

  // The type for the extension of `path` (the text after its last dot in the last segment),
  // or `fallback` when it has none or it is unknown.
  std::string_view ForPath(std::string_view path, std::string_view fallback) const;

  bool empty() const { return types_.empty(); }

 private:
  // Hashing and comparing with ASCII case folded lets a lookup take the extension as it is in
  // the request, without a lower-cased copy: this runs for every file served.
  struct FoldedHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const;
  };
  struct FoldedEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };

  std::unordered_map<std::string, std::string, FoldedHash, FoldedEqual> types_;
};

}  // namespace appweb::http
