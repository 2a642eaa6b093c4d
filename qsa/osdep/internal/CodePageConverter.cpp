/*
 * Converts between UTF-16 and UTF-8 by hand, and between UTF-16 and two other code pages through
 * iconv. Both entry points check their arguments, pick a route and push every converted unit
 * through a Sink, which either counts or writes. The first error stops the conversion and is kept
 * in the Sink, whose Result turns it into errno and a return value of 0.
 */
#include "qsa/osdep/internal/CodePageConverter.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string_view>

#include "qsa/Text.h"
#include "qsa/osdep/CodePage.h"

namespace vx::qsa::osdep::internal {
namespace {

// The explicit LE in the encoding name also keeps iconv from putting a byte order mark in front of
// the output, which would count as an extra unit.
static_assert(std::endian::native == std::endian::little,
              "char16_t text is handed to iconv as UTF-16LE");

constexpr char16_t kReplacementCharacter = 0xFFFD;
constexpr char kDefaultCharacter = '?';
// The largest count that Result can return in its signed 32-bit type.
constexpr std::size_t kMaxUnits = std::numeric_limits<std::int32_t>::max();

bool IsHighSurrogate(char32_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(char32_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// Receives the converted units: counts them and, unless counting only, writes them.
template <typename Unit>
class Sink {
 public:
  // The Sink is built before ValidOutput has run, so a negative length must not reach the unsigned
  // cast; it gives capacity 0.
  Sink(Unit* output, std::int32_t output_length)
      : counting_(output_length == kCountOnly),
        output_(output),
        capacity_(output_length < 0 ? 0 : static_cast<std::size_t>(output_length)) {}

  // Takes all the units or none, so a character is never cut in half. With capacity 5 and 3 bytes
  // written, a 3-byte character fails, since 3 > 5 - 3. Comparing with the room left, not with a
  // sum, keeps the test from wrapping.
  bool Put(const Unit* units, std::size_t count) {
    if (count > kMaxUnits - count_) return Fail(EOVERFLOW);
    if (!counting_) {
      if (count > capacity_ - count_) return Fail(ENOBUFS);
      // The output may be null when its length is 0, and memcpy must not be given a null pointer.
      if (count != 0) std::memcpy(output_ + count_, units, count * sizeof(Unit));
    }
    count_ += count;
    return true;
  }
  bool Put(Unit unit) { return Put(&unit, 1); }

  // Returns false so that Put can record the error and report it in one statement.
  bool Fail(int error_number) {
    error_ = error_number;
    return false;
  }

  // The converters call this after their iconv descriptor has been closed, so iconv_close cannot
  // overwrite the errno set here.
  std::int32_t Result() const {
    if (error_ != 0) {
      errno = error_;
      return 0;
    }
    return static_cast<std::int32_t>(count_);
  }

 private:
  bool counting_;
  Unit* output_;
  std::size_t capacity_;
  std::size_t count_ = 0;
  int error_ = 0;
};

// UTF-8 to UTF-16. An ill-formed sequence becomes one U+FFFD for its longest valid prefix (or
// for the single byte that cannot start a sequence), as Unicode recommends.
void DecodeUtf8(const unsigned char* input, std::size_t length, Sink<char16_t>& sink) {
  std::string_view rest(reinterpret_cast<const char*>(input), length);
  while (!rest.empty()) {
    const text::Utf8Char c = text::DecodeUtf8(rest);
    // The loop needs a length of at least 1 from each decoded character to come to an end.
    rest.remove_prefix(c.length);
    char16_t units[2];
    if (!sink.Put(units, text::ToUtf16(c.codePoint, units))) return;
  }
}

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
void EncodeUtf8(const char16_t* input, std::size_t length, Sink<char>& sink) {
  for (std::size_t i = 0; i < length; ++i) {
    char32_t c = input[i];
    // The bound is tested before the next unit is read, so a high surrogate at the very end counts
    // as unpaired.
    if (IsHighSurrogate(c) && i + 1 < length && IsLowSurrogate(input[i + 1])) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (input[i + 1] - 0xDC00);
      ++i;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      c = kReplacementCharacter;
    }
    char bytes[4];
    std::size_t count;
    if (c < 0x80) {
      bytes[0] = static_cast<char>(c);
      count = 1;
    } else if (c < 0x800) {
      bytes[0] = static_cast<char>(0xC0 | (c >> 6));
      bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
      count = 2;
    } else if (c < 0x10000) {
      // U+20AC takes this branch and becomes E2 82 AC: the top 4 bits, then two groups of 6.
      bytes[0] = static_cast<char>(0xE0 | (c >> 12));
      bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
      count = 3;
    } else {
      bytes[0] = static_cast<char>(0xF0 | (c >> 18));
      bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
      count = 4;
    }
    if (!sink.Put(bytes, count)) return;
  }
}

// A null output with length 0 is accepted here; the first unit then fails with ENOBUFS.
bool ValidOutput(const void* output, std::int32_t output_length) {
  if (output_length == kCountOnly) return true;
  return output_length >= 0 && (output != nullptr || output_length == 0);
}

// Null is returned for the ANSI code page as well as for unknown ones, so callers must test for
// kAnsiCodePage separately.
const char* IconvName(std::uint32_t code_page) {
  switch (code_page) {
    case kUsAsciiCodePage:
      return "ASCII";
    case kShiftJisCodePage:
      return "CP932";
    default:
      return nullptr;
  }
}

// Owns one iconv handle and closes it once; a copy would close it a second time.
class IconvDescriptor {
 public:
  IconvDescriptor(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  IconvDescriptor(const IconvDescriptor&) = delete;
  IconvDescriptor& operator=(const IconvDescriptor&) = delete;
  ~IconvDescriptor() {
    if (IsOpen()) iconv_close(cd_);
  }
  // iconv_open reports failure as -1 cast to iconv_t, not as null.
  bool IsOpen() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t Get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Runs iconv over the whole input through a scratch buffer. When iconv stops at input it
// cannot convert, `skip` says how many input bytes to pass over and `replacement` is emitted
// in their place.
template <typename Unit, typename SkipFn>
void RunIconv(const IconvDescriptor& cd, const char* input, std::size_t length, Unit replacement,
              SkipFn skip, Sink<Unit>& sink) {
  // iconv has no counting mode, so its output lands here first and the Sink decides whether to
  // keep it.
  Unit scratch[256];
  char* in = const_cast<char*>(input);  // iconv does not write through it
  std::size_t in_left = length;
  while (in_left > 0) {
    char* out = reinterpret_cast<char*>(scratch);
    std::size_t out_left = sizeof scratch;
    std::size_t rc = iconv(cd.Get(), &in, &in_left, &out, &out_left);
    // Saved at once, before another call can change errno.
    int error_number = errno;
    // What iconv produced before it stopped goes out first, so that a replacement lands in the
    // right place.
    if (!sink.Put(scratch, (sizeof scratch - out_left) / sizeof(Unit))) return;
    if (rc != static_cast<std::size_t>(-1)) continue;
    // EINVAL means a character cut off at the end of the input. It is replaced like an invalid
    // one, as calling iconv again with the same bytes would never get further.
    if (error_number == EILSEQ || error_number == EINVAL) {
      // The skip must be at least 1 and at most in_left, or the loop would stall or in_left would
      // wrap.
      std::size_t skipped = skip(in, in_left);
      in += skipped;
      in_left -= skipped;
      if (!sink.Put(replacement)) return;
    } else if (error_number != E2BIG) {
      sink.Fail(error_number);
      return;
    }
  }
}

}  // namespace

std::int32_t MultiByteToWide(std::uint32_t code_page, const char* input, std::int32_t input_length,
                             char16_t* output, std::int32_t output_length) {
  Sink<char16_t> sink(output, output_length);
  const char* name = IconvName(code_page);
  // Past this test, name is non-null for every code page but the ANSI one, so the iconv branches
  // can use it.
  if (input_length < 1 || !ValidOutput(output, output_length) ||
      (code_page != kAnsiCodePage && name == nullptr)) {
    sink.Fail(EINVAL);
  } else if (code_page == kAnsiCodePage) {
    DecodeUtf8(reinterpret_cast<const unsigned char*>(input),
               static_cast<std::size_t>(input_length), sink);
  } else if (IconvDescriptor cd("UTF-16LE", name); !cd.IsOpen()) {
    sink.Fail(errno);
  } else {
    // Only one byte is passed over, so the byte after it is tried again as the start of a
    // character.
    RunIconv<char16_t>(
        cd, input, static_cast<std::size_t>(input_length), kReplacementCharacter,
        [](const char*, std::size_t) { return std::size_t{1}; }, sink);
  }
  return sink.Result();
}

std::int32_t WideToMultiByte(std::uint32_t code_page, const char16_t* input,
                             std::int32_t input_length, char* output, std::int32_t output_length) {
  Sink<char> sink(output, output_length);
  const char* name = IconvName(code_page);
  if (input_length < 1 || !ValidOutput(output, output_length) ||
      (code_page != kAnsiCodePage && name == nullptr)) {
    sink.Fail(EINVAL);
  } else if (code_page == kAnsiCodePage) {
    EncodeUtf8(input, static_cast<std::size_t>(input_length), sink);
  } else if (IconvDescriptor cd(name, "UTF-16LE"); !cd.IsOpen()) {
    sink.Fail(errno);
  } else {
    // One character is skipped: a surrogate pair, or a single unit.
    auto skip_character = [](const char* at, std::size_t left) {
      // With a single unit left, units[1] stays 0 and cannot pass for a low surrogate. memcpy is
      // used because `at` is a plain byte pointer.
      char16_t units[2] = {};
      std::memcpy(units, at, left >= 4 ? 4 : 2);
      return left >= 4 && IsHighSurrogate(units[0]) && IsLowSurrogate(units[1]) ? std::size_t{4}
                                                                                : std::size_t{2};
    };
    // The length is in bytes here, two per unit. A pair the code page cannot hold is skipped as 4
    // bytes and gives one '?', not two.
    RunIconv<char>(cd, reinterpret_cast<const char*>(input),
                   static_cast<std::size_t>(input_length) * sizeof(char16_t), kDefaultCharacter,
                   skip_character, sink);
  }
  return sink.Result();
}

}  // namespace vx::qsa::osdep::internal
