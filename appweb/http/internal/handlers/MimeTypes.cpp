/*
 * Finds the media type for a file name in one hash table, filled from the built-in list and then
 * overlaid with the lines of a mime.types file. Add stores extensions in lower case, while lookups
 * fold case as they hash and compare. The views that lookups return point into the table, or are
 * the caller's fallback, so a table must outlive them and keep the entry unchanged.
 */
#include "appweb/http/internal/handlers/MimeTypes.h"

#include <cstdint>
#include <fstream>

#include "qsa/Text.h"

namespace appweb::http {
namespace {

constexpr size_t kMaxExtension = 32;
constexpr const char* kSystemFile = "/etc/mime.types";

struct BuiltinType {
  const char* extension;
  const char* type;
};

constexpr BuiltinType kBuiltin[] = {
    {"html", "text/html"},
    {"htm", "text/html"},
    {"css", "text/css"},
    {"txt", "text/plain"},
    {"text", "text/plain"},
    {"csv", "text/csv"},
    {"xml", "application/xml"},
    {"js", "application/javascript"},
    {"mjs", "application/javascript"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
    {"gz", "application/gzip"},
    {"tar", "application/x-tar"},
    {"wasm", "application/wasm"},
    {"bin", "application/octet-stream"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"webp", "image/webp"},
    {"bmp", "image/bmp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"cer", "application/pkix-cert"},
    {"crt", "application/x-x509-ca-cert"},
    {"pem", "application/x-pem-file"},
};

}  // namespace

MimeTypes::MimeTypes() {
  for (const auto& entry : kBuiltin) types_.emplace(entry.extension, entry.type);
}

const MimeTypes& MimeTypes::System() {
  // The language runs this initialisation once even when several threads call first; afterwards
  // the table is const and can be read without a lock.
  static const MimeTypes table = WithSystemFile(kSystemFile);
  return table;
}

MimeTypes MimeTypes::WithSystemFile(const std::string& path) {
  MimeTypes table;
  table.LoadFile(path);
  return table;
}

bool MimeTypes::LoadFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    size_t typeStart = line.find_first_not_of(" \t\r");
    if (typeStart == std::string::npos) continue;
    size_t typeEnd = line.find_first_of(" \t\r", typeStart);
    // A type with no extension after it adds nothing. From "text/html html htm", Add gets
    // "text/html" and " html htm".
    if (typeEnd == std::string::npos) continue;
    Add(std::string_view(line).substr(typeStart, typeEnd - typeStart),
        std::string_view(line).substr(typeEnd));
  }
  return true;
}

void MimeTypes::Add(std::string_view type, std::string_view extensions) {
  size_t pos = 0;
  while (pos < extensions.size()) {
    // Dots are skipped only in front of an extension, not inside it: ".tar.gz,TGZ" yields "tar.gz"
    // and "tgz".
    size_t start = extensions.find_first_not_of(" \t\r,.", pos);
    if (start == std::string_view::npos) break;
    size_t end = extensions.find_first_of(" \t\r,", start);
    if (end == std::string_view::npos) end = extensions.size();
    // Assignment replaces an earlier type, which is how a file overrides the built-in table.
    types_[vx::qsa::text::ToLowerAscii(extensions.substr(start, end - start))] = std::string(type);
    pos = end;
  }
}

size_t MimeTypes::FoldedHash::operator()(std::string_view text) const {
  // FNV-1a over the lower-cased bytes: extensions are a few bytes long.
  uint64_t hash = 14695981039346656037ull;
  for (char c : text) {
    // Must fold case just as FoldedEqual does, or equal extensions could hash apart and be missed.
    // The cast keeps bytes above 127 from being sign-extended into the upper bits.
    hash ^= static_cast<unsigned char>(vx::qsa::text::ToLowerAscii(c));
    hash *= 1099511628211ull;
  }
  return static_cast<size_t>(hash);
}

bool MimeTypes::FoldedEqual::operator()(std::string_view a, std::string_view b) const {
  return vx::qsa::text::EqualsIgnoringAsciiCase(a, b);
}

std::string_view MimeTypes::Find(std::string_view extension) const {
  // Longer extensions are reported unknown without being hashed, even if Add stored them.
  if (extension.empty() || extension.size() > kMaxExtension) return {};
  auto it = types_.find(extension);
  if (it == types_.end()) return {};
  return it->second;
}

std::string_view MimeTypes::ForPath(std::string_view path, std::string_view fallback) const {
  // One backward scan finds the last dot of the last segment, or learns there is none.
  size_t dot = path.size();
  while (dot > 0 && path[dot - 1] != '.' && path[dot - 1] != '/') --dot;
  // A name that starts with its only dot (".profile") has no extension.
  if (dot == 0 || path[dot - 1] == '/' || dot == 1 || path[dot - 2] == '/') return fallback;
  // `dot` is the index just after the dot: "/a/b.tar.gz" gives 9 and so "gz". A name ending in a
  // dot gives an empty extension and thus the fallback.
  std::string_view type = Find(path.substr(dot));
  return type.empty() ? fallback : type;
}

}  // namespace appweb::http
