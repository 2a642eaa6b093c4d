// The registry store behind RegKey: a text file in the Windows registry export format.
//
// RegistryFile parses one such file into keys and typed values and answers the two questions a
// registry handle can be asked: open a key by its full path, query a value of an open key. Both
// answer with Win32 error codes, so RegKey turns them into exceptions exactly as it would turn
// the platform's results. Only RegKey uses this; nothing is cached between loads.
//
// Accepted text: UTF-8 (with or without a byte order mark) or UTF-16LE with its mark. The first
// line is "Windows Registry Editor Version 5.00"; then "[ROOT\path]" and "[-ROOT\path]"
// sections, "name"=... or @=... value lines with "text", dword:, hex:, hex(<type>): and -
// (delete), ';' comments, and '\' continuing hex data on the next line.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vx::qsa::osdep {

// Win32 codes the store produces.
inline constexpr std::uint32_t kRegistrySuccess = 0;
inline constexpr std::uint32_t kRegistryFileNotFound = 2;    // ERROR_FILE_NOT_FOUND
inline constexpr std::uint32_t kRegistryAccessDenied = 5;    // ERROR_ACCESS_DENIED
inline constexpr std::uint32_t kRegistryMoreData = 234;      // ERROR_MORE_DATA
inline constexpr std::uint32_t kRegistryBadDatabase = 1009;  // ERROR_BADDB

// Value types, as the Win32 registry numbers them.
inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;
inline constexpr std::uint32_t kRegQword = 11;

// Files larger than this are refused as malformed rather than read into memory.
inline constexpr std::size_t kMaxRegistryFileBytes = 32u * 1024u * 1024u;
// Win32 limits on key paths: components of at most 255 units, at most 512 levels.
inline constexpr std::size_t kMaxKeyComponentLength = 255;
inline constexpr std::size_t kMaxKeyDepth = 512;

class RegistryFile {
 public:
  struct Value {
    std::uint32_t type = kRegNone;
    std::vector<std::uint8_t> data;
  };

  // The values of one key, by case-folded name ("" is the default value).
  class Key {
   public:
    // As RegQueryValueExW: with data null, stores the size (and the type when asked); with a
    // buffer, copies the data when *size is large enough and returns kRegistryMoreData (with
    // the needed size) otherwise. Returns kRegistryFileNotFound for a missing value.
    std::uint32_t QueryValue(std::u16string_view name, std::uint32_t* type, std::uint8_t* data,
                             std::uint32_t* size) const;

    // Adds or replaces the value `name`; names compare case-insensitively.
    void SetValue(std::u16string_view name, Value value);
    void DeleteValue(std::u16string_view name);

   private:
    std::map<std::u16string, Value> values_;
  };

  // Parses the bytes of a registry file. Returns kRegistrySuccess or kRegistryBadDatabase; on
  // failure the object is left empty.
  std::uint32_t Parse(std::string_view bytes);

  // Reads and parses the file at `path`: kRegistryFileNotFound when it does not exist,
  // kRegistryAccessDenied when it may not be read, kRegistryBadDatabase when it cannot be read
  // or parsed.
  std::uint32_t Load(const char* path);

  // Copies the key at `path` ("HKEY_LOCAL_MACHINE\Software\..."; one trailing backslash is
  // ignored) into `key`. Parents of every listed key exist too. Returns kRegistrySuccess or
  // kRegistryFileNotFound.
  std::uint32_t OpenKey(std::u16string_view path, Key& key) const;

 private:
  std::map<std::u16string, Key> keys_;
};

}  // namespace vx::qsa::osdep
