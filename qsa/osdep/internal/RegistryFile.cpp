/*
 * Reads a registry export into a map of keys and answers look-ups from it. Load reads the file
 * under a size limit and hands the bytes to Parse, which decodes them to UTF-16 and lets a Parser
 * fill keys_; OpenKey and then QueryValue search the result. Key paths and value names are folded
 * to upper case both when stored and when looked up, so the original spelling is not kept. A
 * failure at any step leaves the map empty: callers see a whole file or nothing.
 */
#include "qsa/osdep/internal/RegistryFile.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "qsa/Text.h"

namespace vx::qsa::osdep {
namespace {

// Must match exactly, letter case included; only blanks after it are tolerated.
constexpr std::u16string_view kHeader = u"Windows Registry Editor Version 5.00";
// Counted in UTF-16 units, after the escapes have been undone.
constexpr std::size_t kMaxValueNameLength = 16383;
// Spelled in upper case because Section compares them with folded path components.
constexpr std::array<std::u16string_view, 5> kRoots = {u"HKEY_LOCAL_MACHINE", u"HKEY_CURRENT_USER",
                                                       u"HKEY_CLASSES_ROOT", u"HKEY_USERS",
                                                       u"HKEY_CURRENT_CONFIG"};

// Registry names compare like Windows does: by upper case. The C.UTF-8 locale gives the
// Unicode mapping without touching the process locale; surrogate halves stay as they are.
locale_t FoldingLocale() {
  // Created once, at first use, and kept for the life of the process. If newlocale fails this is
  // null, and FoldUnit then folds ASCII letters only.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

char16_t FoldUnit(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  const locale_t locale = FoldingLocale();
  if (locale == static_cast<locale_t>(0)) return c;
  const wint_t upper = towupper_l(static_cast<wint_t>(c), locale);
  // An upper-case form that does not fit one unit is ignored, so folding never changes the length
  // of a name.
  return upper <= 0xFFFF ? static_cast<char16_t>(upper) : c;
}

std::u16string Fold(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = FoldUnit(c);
  return out;
}

bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t';
}

std::u16string_view TrimLeft(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::u16string_view TrimRight(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::u16string_view Trim(std::u16string_view s) {
  return TrimRight(TrimLeft(s));
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// 1 to `max_digits` hex digits and nothing else.
std::optional<std::uint32_t> ParseHex(std::u16string_view s, std::size_t max_digits) {
  // The digit limit is also the overflow guard: callers pass 8 for a 32-bit number and 2 for a
  // byte.
  if (s.empty() || s.size() > max_digits) return std::nullopt;
  std::uint32_t value = 0;
  for (char16_t c : s) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

// Only `s` is folded, so `prefix` must already be in upper case or it can never match.
bool StartsWithFolded(std::u16string_view s, std::u16string_view prefix) {
  return s.size() >= prefix.size() && Fold(s.substr(0, prefix.size())) == prefix;
}

// Strict UTF-8: overlong forms, surrogates and values above U+10FFFF are refused.
bool DecodeUtf8(std::string_view in, std::u16string& out) {
  while (!in.empty()) {
    const text::Utf8Char c = text::DecodeUtf8(in);
    if (!c.valid) return false;
    char16_t units[2];
    // ToUtf16 fills units while the arguments are evaluated, before append reads them, and returns
    // how many it wrote.
    out.append(units, text::ToUtf16(c.codePoint, units));
    in.remove_prefix(c.length);
  }
  return true;
}

// The byte order mark chooses the encoding: FF FE means UTF-16LE, and anything else is read as
// UTF-8 with an optional mark of its own.
bool DecodeText(std::string_view bytes, std::u16string& out) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    bytes.remove_prefix(2);
    // An odd number of bytes would leave half a unit, and the loop below would read past the end.
    if (bytes.size() % 2 != 0) return false;
    out.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
      out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    return true;
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return DecodeUtf8(bytes, out);
}

// Stores the low byte first whatever the machine's byte order: 'A' becomes 41 00.
void AppendUtf16Le(std::u16string_view text, std::vector<std::uint8_t>& out) {
  for (char16_t c : text) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFFu));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
}

// Walks the text line by line and edits the map directly. It keeps a view of the text, which must
// outlive it, and on failure it leaves the entries made so far for Parse to clear.
class Parser {
 public:
  Parser(std::u16string_view text, std::map<std::u16string, RegistryFile::Key>& keys)
      : text_(text), keys_(keys) {}

  bool Run() {
    std::u16string_view line;
    if (!NextLine(line) || TrimRight(line) != kHeader) return false;
    while (NextLine(line)) {
      line = TrimLeft(line);
      if (line.empty() || line.front() == u';') continue;
      // A line that starts with anything else makes the whole file invalid; it is not skipped.
      const bool ok = line.front() == u'['                             ? Section(line)
                      : (line.front() == u'"' || line.front() == u'@') ? ValueLine(line)
                                                                       : false;
      if (!ok) return false;
    }
    return true;
  }

 private:
  // Accepts both LF and CRLF endings, and a last line without either. HexValue calls this too, so
  // a continued list uses up lines that Run then never sees.
  bool NextLine(std::u16string_view& line) {
    if (pos_ >= text_.size()) return false;
    std::size_t end = text_.find(u'\n', pos_);
    if (end == std::u16string_view::npos) end = text_.size();
    line = text_.substr(pos_, end - pos_);
    if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    pos_ = end + 1;
    return true;
  }

  bool Section(std::u16string_view line) {
    // The last bracket is taken, so a key name may itself contain ']'. Only blanks may follow it.
    const std::size_t close = line.rfind(u']');
    if (close == std::u16string_view::npos || !Trim(line.substr(close + 1)).empty()) return false;
    std::u16string_view inner = line.substr(1, close - 1);
    const bool remove = !inner.empty() && inner.front() == u'-';
    if (remove) inner.remove_prefix(1);

    // Collects every ancestor with the key itself: HKEY_USERS\A\B gives HKEY_USERS, HKEY_USERS\A
    // and HKEY_USERS\A\B.
    std::vector<std::u16string> prefixes;
    std::u16string path;
    std::size_t start = 0;
    while (true) {
      const std::size_t sep = inner.find(u'\\', start);
      const std::u16string_view part =
          inner.substr(start, sep == std::u16string_view::npos ? inner.npos : sep - start);
      // This refuses "[]" and "[-]" as well as leading, doubled and trailing backslashes, so no
      // stored path has an empty component.
      if (part.empty() || part.size() > kMaxKeyComponentLength) return false;
      if (!path.empty()) path.push_back(u'\\');
      path += Fold(part);
      prefixes.push_back(path);
      // The root counts towards the depth.
      if (prefixes.size() > kMaxKeyDepth) return false;
      if (sep == std::u16string_view::npos) break;
      start = sep + 1;
    }
    bool known_root = false;
    for (std::u16string_view root : kRoots) known_root = known_root || prefixes.front() == root;
    if (!known_root) return false;

    // Cleared before anything is erased, as it may point to a key about to go. It stays null after
    // a removal, so value lines that follow one are refused.
    current_ = nullptr;
    if (remove) {
      keys_.erase(path);
      // The trailing backslash limits the match to real subkeys: removing A\B must not touch A\BC.
      // The key itself is erased separately because a sibling such as "A\B C" sorts between A\B
      // and its subkeys, a space being less than a backslash.
      const std::u16string below = path + u'\\';
      auto it = keys_.lower_bound(below);
      while (it != keys_.end() && it->first.compare(0, below.size(), below) == 0) {
        it = keys_.erase(it);
      }
      return true;
    }
    // Existing keys keep their values, so a section that appears twice is merged.
    for (const std::u16string& prefix : prefixes) keys_.try_emplace(prefix);
    // Inserting into a std::map does not move its elements, so this pointer stays valid until the
    // key is erased.
    current_ = &keys_[path];
    return true;
  }

  // A quoted text with the \\ and \" escapes; `s` starts at the opening quote and is left just
  // after the closing one.
  static bool QuotedText(std::u16string_view& s, std::u16string& out) {
    for (std::size_t i = 1; i < s.size(); ++i) {
      const char16_t c = s[i];
      if (c == u'"') {
        s.remove_prefix(i + 1);
        return true;
      }
      if (c == u'\\') {
        // A backslash before any other character, or at the end of the line, is an error.
        if (i + 1 >= s.size() || (s[i + 1] != u'\\' && s[i + 1] != u'"')) return false;
        // Steps over the backslash and takes the character after it, so an escaped quote does not
        // end the text.
        out.push_back(s[++i]);
      } else {
        out.push_back(c);
      }
    }
    // The line ended without a closing quote; quoted text cannot run on to the next line.
    return false;
  }

  bool ValueLine(std::u16string_view line) {
    // Values need an open section before them.
    if (current_ == nullptr) return false;
    std::u16string name;
    // '@' leaves the name empty, so it addresses the same entry as a value named "".
    if (line.front() == u'@') {
      line.remove_prefix(1);
    } else if (!QuotedText(line, name) || name.size() > kMaxValueNameLength) {
      return false;
    }
    line = TrimLeft(line);
    if (line.empty() || line.front() != u'=') return false;
    line = TrimLeft(line.substr(1));

    RegistryFile::Value value;
    if (!line.empty() && line.front() == u'"') {
      std::u16string text;
      // Nothing but blanks may follow the closing quote.
      if (!QuotedText(line, text) || !Trim(line).empty()) return false;
      value.type = kRegSz;
      AppendUtf16Le(text, value.data);
      // The terminator is part of the stored data: "ab" becomes 61 00 62 00 00 00. The explicit
      // length 1 is needed, as a view made from the literal alone would be empty.
      AppendUtf16Le(std::u16string_view(u"\0", 1), value.data);
    } else if (TrimRight(line) == u"-") {
      // Drops a value set earlier in this text; a name that is not there is no error.
      current_->DeleteValue(name);
      return true;
    } else if (StartsWithFolded(line, u"DWORD:")) {
      // Blanks may follow the number but not come before it, since ParseHex accepts digits only.
      const auto number = ParseHex(TrimRight(line.substr(6)), 8);
      if (!number) return false;
      value.type = kRegDword;
      // Lowest byte first: 00000102 is stored as 02 01 00 00.
      for (int shift = 0; shift < 32; shift += 8) {
        value.data.push_back(static_cast<std::uint8_t>((*number >> shift) & 0xFFu));
      }
    } else if (StartsWithFolded(line, u"HEX")) {
      if (!HexValue(line.substr(3), value)) return false;
    } else {
      return false;
    }
    current_->SetValue(name, std::move(value));
    return true;
  }

  // "hex:" or "hex(<type>):" followed by comma-separated bytes; a trailing backslash continues
  // the list on the next line.
  bool HexValue(std::u16string_view rest, RegistryFile::Value& value) {
    value.type = kRegBinary;
    if (!rest.empty() && rest.front() == u'(') {
      const std::size_t close = rest.find(u')');
      if (close == std::u16string_view::npos) return false;
      // The number is stored as the type without checking it against known types: "hex(2):" gives
      // type 2.
      const auto type = ParseHex(rest.substr(1, close - 1), 8);
      if (!type) return false;
      value.type = *type;
      rest.remove_prefix(close + 1);
    }
    if (rest.empty() || rest.front() != u':') return false;
    // Copied into a string of its own because continued lines are joined to it: "01,\" followed by
    // "  02" becomes "01,02".
    std::u16string list(TrimRight(rest.substr(1)));
    while (!list.empty() && list.back() == u'\\') {
      list.pop_back();
      std::u16string_view next;
      // A backslash on the last line promises more data than there is, so the file is refused.
      if (!NextLine(next)) return false;
      list += TrimRight(TrimLeft(next));
    }
    const std::u16string_view all = Trim(list);
    // An empty list is a valid value with no bytes.
    if (all.empty()) return true;
    std::size_t start = 0;
    // With <=, a list that ends in a comma gets one more round, which finds the empty last token.
    // "01" ends with start at 3, past its size of 2, and gets none.
    while (start <= all.size()) {
      std::size_t comma = all.find(u',', start);
      if (comma == std::u16string_view::npos) comma = all.size();
      const std::u16string_view token = Trim(all.substr(start, comma - start));
      const bool last = comma == all.size();
      if (token.empty()) {
        // Only a single trailing comma may leave an empty token.
        if (!last || value.data.empty()) return false;
        break;
      }
      // One digit is enough: "a" is the byte 0A.
      const auto byte = ParseHex(token, 2);
      if (!byte) return false;
      value.data.push_back(static_cast<std::uint8_t>(*byte));
      start = comma + 1;
    }
    return true;
  }

  std::u16string_view text_;
  std::size_t pos_ = 0;
  std::map<std::u16string, RegistryFile::Key>& keys_;
  RegistryFile::Key* current_ = nullptr;
};

}  // namespace

// A null `data` asks only for the type and size. A buffer that is too small gets kRegistryMoreData
// with the needed byte count in *size, while the data and *type are left alone, so the caller can
// allocate and ask again.
std::uint32_t RegistryFile::Key::QueryValue(std::u16string_view name, std::uint32_t* type,
                                            std::uint8_t* data, std::uint32_t* size) const {
  const auto it = values_.find(Fold(name));
  if (it == values_.end()) return kRegistryFileNotFound;
  const auto needed = static_cast<std::uint32_t>(it->second.data.size());
  if (data != nullptr) {
    if (size == nullptr || *size < needed) {
      if (size != nullptr) *size = needed;
      return kRegistryMoreData;
    }
    if (needed != 0) std::memcpy(data, it->second.data.data(), needed);
  }
  if (type != nullptr) *type = it->second.type;
  if (size != nullptr) *size = needed;
  return kRegistrySuccess;
}

// Replaces a value of the same folded name, so the last one in the text wins.
void RegistryFile::Key::SetValue(std::u16string_view name, Value value) {
  values_[Fold(name)] = std::move(value);
}

void RegistryFile::Key::DeleteValue(std::u16string_view name) {
  values_.erase(Fold(name));
}

std::uint32_t RegistryFile::Parse(std::string_view bytes) {
  keys_.clear();
  std::u16string text;
  // The size is tested before decoding, so an oversized input costs no conversion.
  if (bytes.size() > kMaxRegistryFileBytes || !DecodeText(bytes, text) ||
      !Parser(text, keys_).Run()) {
    // Parsing may have failed halfway; this removes the keys it had already added.
    keys_.clear();
    return kRegistryBadDatabase;
  }
  return kRegistrySuccess;
}

// Maps system errors to registry codes: a path that leads nowhere counts as not found, refused
// permission as access denied, and the rest as a bad database.
std::uint32_t RegistryFile::Load(const char* path) {
  keys_.clear();
  // Non-blocking, so that a FIFO put in place of the file cannot stall the open.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    switch (errno) {
      case ENOENT:
      case ENOTDIR:
      case ENAMETOOLONG:
      case ELOOP:
        return kRegistryFileNotFound;
      case EACCES:
      case EPERM:
        return kRegistryAccessDenied;
      default:
        return kRegistryBadDatabase;
    }
  }
  struct stat info {};
  std::uint32_t result = kRegistrySuccess;
  std::string bytes;
  // The open descriptor is examined rather than the path, so the check and the reads below concern
  // the same file even if the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0) {
    result = kRegistryBadDatabase;
  } else if (S_ISDIR(info.st_mode)) {
    result = kRegistryAccessDenied;
  } else if (!S_ISREG(info.st_mode)) {
    result = kRegistryBadDatabase;
  } else {
    char chunk[65536];
    while (result == kRegistrySuccess) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      // A read interrupted by a signal is simply repeated.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result = (errno == EACCES || errno == EPERM) ? kRegistryAccessDenied : kRegistryBadDatabase;
      } else if (n == 0) {
        break;
      } else if (bytes.size() + static_cast<std::size_t>(n) > kMaxRegistryFileBytes) {
        result = kRegistryBadDatabase;
      } else {
        bytes.append(chunk, static_cast<std::size_t>(n));
      }
    }
  }
  ::close(fd);
  // Parse runs only after a complete read; on an error the map is still empty from the clear at
  // the start.
  return result == kRegistrySuccess ? Parse(bytes) : result;
}

std::uint32_t RegistryFile::OpenKey(std::u16string_view path, Key& key) const {
  if (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  if (path.empty()) return kRegistryFileNotFound;
  // An empty component ("a\\b") never names a key; folding keeps the separators in place.
  if (path.front() == u'\\' || path.find(u"\\\\") != std::u16string_view::npos) {
    return kRegistryFileNotFound;
  }
  const auto it = keys_.find(Fold(path));
  if (it == keys_.end()) return kRegistryFileNotFound;
  key = it->second;
  return kRegistrySuccess;
}

}  // namespace vx::qsa::osdep
