// TaskMemString and TaskMemWString: the support library's narrow (ANSI code page) and wide
// (UTF-16) strings, stored in blocks of TaskMemAllocator.
//
// Lengths, capacities and positions are 32-bit unsigned character counts, and every size that
// leads to an allocation is checked (SafeInteger, NumericCast): a size that does not fit throws
// exception::OutOfRange before the string changes; a failed allocation throws std::bad_alloc
// and leaves the string as it was. A live string always owns a block holding capacity + 1
// characters, and its text is always terminated. Construction allocates exactly; appends grow
// to twice the needed length; assignments give back a block that would be less than half used.
// A string is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

namespace vx::qsa {

// The constraints below are spelled with this concept, not a class member: clang 14 does not
// find class members in the requires-clause of an out-of-line definition.
template <typename CharT>
concept WideTaskMemChar = std::is_same_v<CharT, char16_t>;

template <typename CharT>
class BasicTaskMemString {
  static_assert(std::is_same_v<CharT, char> || std::is_same_v<CharT, char16_t>);
  static constexpr bool kWide = WideTaskMemChar<CharT>;
  // The character of the other width, which the converting members take. clang 14 instantiates
  // a constrained member even for the width its constraint excludes, so those members are
  // written to compile (uncallable) for both widths.
  using OtherChar = std::conditional_t<kWide, char, char16_t>;

 public:
  // As a count: all the rest. As a result: no match (-1 read as signed).
  static constexpr std::uint32_t npos = 0xFFFFFFFFu;

  // The empty string.
  BasicTaskMemString();
  // A C string; null gives the empty string. Not explicit, so literals pass as strings.
  BasicTaskMemString(const CharT* text);
  // `count` characters from `text`; capacity exactly count.
  BasicTaskMemString(const CharT* text, std::uint32_t count);
  // The characters of [first, last).
  BasicTaskMemString(const CharT* first, const CharT* last);
  // `count` copies of `c`.
  BasicTaskMemString(std::uint32_t count, CharT c);
  // A new block of exactly the other's length.
  BasicTaskMemString(const BasicTaskMemString& other);

  // Converting constructions in the named code page: "" (the ANSI code page), "US-ASCII" or
  // "cp932". A count of 0 gives the empty string without looking at the code page. Besides
  // the size checks they throw what AnsiToWide and WideToAnsi throw (InvalidLocale, WinError).
  BasicTaskMemString(const OtherChar* text, std::uint32_t count, const char* code_page);
  // Wide only: a narrow C string in the ANSI code page; null gives the empty string.
  explicit BasicTaskMemString(const OtherChar* text) requires WideTaskMemChar<CharT>;
  // Narrow only: the whole wide text in the ANSI code page.
  explicit BasicTaskMemString(const BasicTaskMemString<OtherChar>& other) requires(
      !WideTaskMemChar<CharT>);

  ~BasicTaskMemString();

  BasicTaskMemString& operator=(const BasicTaskMemString& other);
  // Assigns a C string; null assigns the empty string.
  BasicTaskMemString& operator=(const CharT* text);
  // Assigns a narrow C string converted from the ANSI code page (null: the empty string). The
  // new text is built first: if the conversion throws, the old text stays.
  BasicTaskMemString& operator=(const OtherChar* text) requires WideTaskMemChar<CharT>;

  // Makes the text `count` characters from `text`. Passing the string's own begin changes
  // nothing.
  void Assign(const CharT* text, std::uint32_t count);

  void Append(const CharT* text, std::uint32_t count);
  // A null text changes nothing.
  void Append(const CharT* text);
  // Appends min(count, other.Length() - position) characters of `other` from `position`
  // (which may be the string itself). Throws OutOfRange when position > other.Length().
  void Append(const BasicTaskMemString& other, std::uint32_t position, std::uint32_t count);
  // Appends `count` copies of `c`.
  void Append(std::uint32_t count, CharT c);

  // The characters from `position`: all of them for npos, else at most `count`. Throws
  // OutOfRange when position + count overflows or position > Length().
  BasicTaskMemString Substring(std::uint32_t position, std::uint32_t count) const;

  // Index of the first `c` at or after `start`; -1 when there is none or start >= Length().
  std::int32_t Find(CharT c, std::uint32_t start) const;
  // Greatest index <= min(start, Length() - other.Length()) where `other` occurs; -1 when none
  // or when `other` is longer; min(start, Length()) for an empty `other`.
  std::int32_t ReverseFind(const BasicTaskMemString& other, std::uint32_t start) const;

  std::uint32_t Length() const noexcept { return static_cast<std::uint32_t>(end_ - begin_); }
  std::uint32_t Capacity() const noexcept {
    return static_cast<std::uint32_t>(capacity_end_ - begin_);
  }
  bool IsEmpty() const noexcept { return end_ == begin_; }
  // The terminated text.
  const CharT* Data() const noexcept { return begin_; }
  CharT* Data() noexcept { return begin_; }
  const CharT* End() const noexcept { return end_; }
  // begin + index, unchecked.
  CharT* ElementAt(std::uint32_t index) noexcept { return begin_ + index; }
  const CharT* ElementAt(std::uint32_t index) const noexcept { return begin_ + index; }
  std::basic_string_view<CharT> View() const noexcept {
    return std::basic_string_view<CharT>(begin_, Length());
  }

  void Swap(BasicTaskMemString& other) noexcept;

  // a followed by b, capacity exactly their total length.
  template <typename C>
  friend BasicTaskMemString<C> operator+(const BasicTaskMemString<C>& a,
                                         const BasicTaskMemString<C>& b);

 private:
  // An empty string whose block holds exactly `characters` characters and the terminator.
  struct ExactCapacity {
    std::uint32_t characters;
  };
  explicit BasicTaskMemString(ExactCapacity capacity);

  // The length, checked to fit in 32 bits.
  std::uint32_t CheckedLength() const;
  // Takes a new block for `count` characters and the terminator; the text is left empty.
  void AllocateExact(std::uint32_t count);
  // Moves the block of a string whose text must grow to `new_length`.
  void Grow(std::uint32_t new_length);
  // Makes the text the conversion of `count` characters from the other width.
  template <typename SourceChar>
  void ConvertFrom(const SourceChar* text, std::uint32_t count, const char* code_page);
  // Whether `p` points into this string's block (its own text is being appended or assigned).
  bool PointsIntoBlock(const CharT* p) const noexcept;

  CharT* begin_ = nullptr;
  CharT* end_ = nullptr;
  CharT* capacity_end_ = nullptr;
};

template <typename C>
BasicTaskMemString<C> operator+(const BasicTaskMemString<C>& a, const BasicTaskMemString<C>& b);

extern template class BasicTaskMemString<char>;
extern template class BasicTaskMemString<char16_t>;
extern template BasicTaskMemString<char> operator+(const BasicTaskMemString<char>&,
                                                   const BasicTaskMemString<char>&);
extern template BasicTaskMemString<char16_t> operator+(const BasicTaskMemString<char16_t>&,
                                                       const BasicTaskMemString<char16_t>&);

using TaskMemString = BasicTaskMemString<char>;
using TaskMemWString = BasicTaskMemString<char16_t>;

}  // namespace vx::qsa
