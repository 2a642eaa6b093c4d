/*
 * Keeps text in one heap block described by three pointers: begin_, end_ at the terminator, and
 * capacity_end_ at the last slot a terminator can take. Constructors get a block from
 * AllocateExact, then fill it and set end_. Assign replaces the text and may shrink the block;
 * Append extends it and calls Grow when room runs out. Both handle a source inside the string's
 * own block, which a reallocation could move or cut.
 */
#include "qsa/TaskMemString.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "qsa/Exception.h"
#include "qsa/NumericCast.h"
#include "qsa/SafeInteger.h"
#include "qsa/TaskMemAllocator.h"
#include "qsa/osdep/AnsiToWide.h"
#include "qsa/osdep/WideToAnsi.h"

namespace vx::qsa {
namespace {

constexpr char kSourceFile[] = "vx/qsa/TaskMemString";

// The count test keeps null sources legal: a null text arrives here with count 0, and memmove must
// not be given a null pointer even then.
template <typename CharT>
void CopyChars(CharT* destination, const CharT* source, std::size_t count) {
  // The source may lie in the destination's own block.
  if (count != 0) std::memmove(destination, source, count * sizeof(CharT));
}

template <typename CharT>
void FillChars(CharT* destination, CharT c, std::size_t count) {
  std::fill(destination, destination + count, c);
}

// The checked byte size of a block for `count` characters and the terminator.
template <typename CharT>
std::uint32_t BlockBytes(std::uint32_t count) {
  // The terminator is added before the doubling, so 3 characters need 4 bytes narrow and 8 wide.
  // Wide text stops at 2147483646 characters, as one more makes the doubling overflow and throw.
  SafeInteger characters = SafeInteger(count) + 1;
  return (std::is_same_v<CharT, char16_t> ? characters * 2 : characters).Get();
}

template <typename CharT>
std::uint32_t TextLength(const CharT* text) {
  return NumericCast<std::uint32_t>(std::char_traits<CharT>::length(text));
}

}  // namespace

// Overwrites the pointers without freeing a previous block, so it is only for strings under
// construction. If it throws, no pointer has been set.
template <typename CharT>
void BasicTaskMemString<CharT>::AllocateExact(std::uint32_t count) {
  begin_ = static_cast<CharT*>(TaskMemAllocator::Allocate(BlockBytes<CharT>(count)));
  end_ = begin_;
  capacity_end_ = begin_ + count;
  *end_ = 0;
}

template <typename CharT>
BasicTaskMemString<CharT>::BasicTaskMemString() {
  AllocateExact(0);
}

template <typename CharT>
BasicTaskMemString<CharT>::BasicTaskMemString(ExactCapacity capacity) {
  AllocateExact(capacity.characters);
}

template <typename CharT>
std::uint32_t BasicTaskMemString<CharT>::CheckedLength() const {
  return NumericCast<std::uint32_t>(static_cast<std::uint64_t>(end_ - begin_));
}

template <typename CharT>
BasicTaskMemString<CharT>::BasicTaskMemString(const CharT* text)
    : BasicTaskMemString(text, text == nullptr ? 0 : TextLength(text)) {}

template <typename CharT>
BasicTaskMemString<CharT>::BasicTaskMemString(const CharT* text, std::uint32_t count) {
  AllocateExact(count);
  CopyChars(begin_, text, count);
  end_ = begin_ + count;
  *end_ = 0;
}

template <typename CharT>
BasicTaskMemString<CharT>::BasicTaskMemString(const CharT* first, const CharT* last)
    : BasicTaskMemString(first,
                         NumericCast<std::uint32_t>((reinterpret_cast<std::uintptr_t>(last) -
                                                     reinterpret_cast<std::uintptr_t>(first)) /
                                                    sizeof(CharT))) {}

template <typename CharT>
BasicTaskMemString<CharT>::BasicTaskMemString(std::uint32_t count, CharT c) {
  AllocateExact(count);
  FillChars(begin_, c, count);
  end_ = begin_ + count;
  *end_ = 0;
}

template <typename CharT>
BasicTaskMemString<CharT>::BasicTaskMemString(const BasicTaskMemString& other)
    : BasicTaskMemString(other.begin_, other.CheckedLength()) {}

// Converts in two passes: the first call, without output arguments, only counts the units, and the
// second writes them into a block of exactly that size.
template <typename CharT>
template <typename SourceChar>
void BasicTaskMemString<CharT>::ConvertFrom(const SourceChar* text, std::uint32_t count,
                                            const char* code_page) {
  if (count == 0) {
    AllocateExact(0);
    return;
  }
  auto convert = [&](auto... output) {
    if constexpr (kWide) {
      return osdep::AnsiToWide(text, text + count, code_page, output...);
    } else {
      return osdep::WideToAnsi(text, text + count, code_page, output...);
    }
  };
  std::uint32_t length = NumericCast<std::uint32_t>(convert());
  AllocateExact(length);
  CharT* output_end = begin_ + length;
  try {
    // The lambda takes its arguments by value, so std::ref is what lets the converter's update of
    // output_end reach this variable.
    convert(begin_, std::ref(output_end));
  } catch (...) {
    // The constructor that called this has not finished, so the destructor will not run and the
    // block must be freed here.
    TaskMemAllocator::Free(begin_);
    throw;
  }
  end_ = output_end;
  *end_ = 0;
}

template <typename CharT>
BasicTaskMemString<CharT>::BasicTaskMemString(const OtherChar* text, std::uint32_t count,
                                              const char* code_page) {
  ConvertFrom(text, count, code_page);
}

template <typename CharT>
BasicTaskMemString<CharT>::BasicTaskMemString(const OtherChar* text) requires WideTaskMemChar<CharT>
    : BasicTaskMemString(text, text == nullptr ? 0 : TextLength(text), "") {}

template <typename CharT>
BasicTaskMemString<CharT>::BasicTaskMemString(const BasicTaskMemString<OtherChar>& other) requires(
    !WideTaskMemChar<CharT>)
    : BasicTaskMemString(other.Data(), other.Length(), "") {}

template <typename CharT>
BasicTaskMemString<CharT>& BasicTaskMemString<CharT>::operator=(const OtherChar* text) requires
    WideTaskMemChar<CharT> {
  BasicTaskMemString converted(text, text == nullptr ? 0 : TextLength(text), "");
  Swap(converted);
  return *this;
}

template <typename CharT>
BasicTaskMemString<CharT>::~BasicTaskMemString() {
  TaskMemAllocator::Free(begin_);
  begin_ = nullptr;
}

template <typename CharT>
BasicTaskMemString<CharT>& BasicTaskMemString<CharT>::operator=(const BasicTaskMemString& other) {
  Assign(other.begin_, other.Length());
  return *this;
}

template <typename CharT>
BasicTaskMemString<CharT>& BasicTaskMemString<CharT>::operator=(const CharT* text) {
  if (text == nullptr) {
    Assign(text, 0);
  } else {
    Assign(text, TextLength(text));
  }
  return *this;
}

// Compares integer addresses, since ordering pointers into unrelated blocks gives no specified
// result. capacity_end_ counts as inside because the block has one more character there, for the
// terminator.
template <typename CharT>
bool BasicTaskMemString<CharT>::PointsIntoBlock(const CharT* p) const noexcept {
  auto address = reinterpret_cast<std::uintptr_t>(p);
  return address >= reinterpret_cast<std::uintptr_t>(begin_) &&
         address <= reinterpret_cast<std::uintptr_t>(capacity_end_);
}

// Reuses the block when the text fits and fills at least half of it, otherwise resizes it to
// exactly count. With capacity 10, a count of 5 stays in place, while 4 (8 < 10) shrinks the block
// and 11 enlarges it.
template <typename CharT>
void BasicTaskMemString<CharT>::Assign(const CharT* text, std::uint32_t count) {
  if (text == begin_) return;
  std::uint32_t capacity = Capacity();
  // The doubling is done in 64 bits because 2 * count can exceed 32.
  if (count > capacity || 2 * static_cast<std::uint64_t>(count) < capacity) {
    std::size_t bytes = (static_cast<std::size_t>(count) + 1) * sizeof(CharT);
    if (PointsIntoBlock(text)) {
      // A part of the string's own text: a shrinking reallocation could cut it off, so it is
      // copied into a new block before the old one goes.
      auto* block = static_cast<CharT*>(TaskMemAllocator::Allocate(bytes));
      CopyChars(block, text, count);
      TaskMemAllocator::Free(begin_);
      begin_ = block;
    } else {
      begin_ = static_cast<CharT*>(TaskMemAllocator::Reallocate(begin_, bytes));
      CopyChars(begin_, text, count);
    }
    capacity_end_ = begin_ + count;
  } else {
    // The source may overlap here, as the block stays put and memmove copies correctly.
    CopyChars(begin_, text, count);
  }
  end_ = begin_ + count;
  *end_ = 0;
}

// Asks first for room for twice new_length and, if that allocation fails, for exactly new_length.
// For 5 that is 11 characters (22 bytes when wide) with capacity 10, then 6 characters with
// capacity 5. The caller adds the new text.
template <typename CharT>
void BasicTaskMemString<CharT>::Grow(std::uint32_t new_length) {
  // An overflow throws here, before the block is touched. Passing this check also means that 2 *
  // new_length below cannot wrap.
  SafeInteger preferred_characters = SafeInteger(new_length) * 2 + 1;
  std::uint32_t preferred_bytes = (kWide ? preferred_characters * 2 : preferred_characters).Get();
  std::uint32_t length = Length();
  std::uint32_t capacity = 2 * new_length;
  void* block = TaskMemAllocator::TryReallocate(begin_, preferred_bytes);
  if (block == nullptr) {
    // The failed attempt left begin_ valid, so the smaller request can still resize the same
    // block.
    block = TaskMemAllocator::Reallocate(begin_, BlockBytes<CharT>(new_length));
    capacity = new_length;
  }
  begin_ = static_cast<CharT*>(block);
  end_ = begin_ + length;
  capacity_end_ = begin_ + capacity;
}

template <typename CharT>
void BasicTaskMemString<CharT>::Append(const CharT* text, std::uint32_t count) {
  // The subtraction cannot wrap, as the length never exceeds the capacity, whereas Length() +
  // count could.
  if (Capacity() - Length() < count) {
    std::uint32_t new_length = (SafeInteger(CheckedLength()) + count).Get();
    // Appending the string's own text: the source moves with the block.
    bool own_text = PointsIntoBlock(text);
    // Kept as an index, since Grow may free the block that text points into. Appending a full
    // "abc" to itself saves 0, grows to capacity 12 and reads from the new begin_.
    std::ptrdiff_t offset = own_text ? text - begin_ : 0;
    Grow(new_length);
    if (own_text) text = begin_ + offset;
  }
  CopyChars(end_, text, count);
  end_ += count;
  *end_ = 0;
}

template <typename CharT>
void BasicTaskMemString<CharT>::Append(const CharT* text) {
  if (text != nullptr) Append(text, TextLength(text));
}

template <typename CharT>
void BasicTaskMemString<CharT>::Append(const BasicTaskMemString& other, std::uint32_t position,
                                       std::uint32_t count) {
  std::uint32_t other_length = other.Length();
  // A position equal to the length is allowed and appends nothing. With length 5 and position 3, a
  // count of 10 is cut to 2.
  if (position > other_length) exception::Throw(exception::OutOfRange(), kSourceFile, 287);
  Append(other.begin_ + position, std::min(count, other_length - position));
}

template <typename CharT>
void BasicTaskMemString<CharT>::Append(std::uint32_t count, CharT c) {
  if (Capacity() - Length() < count) {
    Grow((SafeInteger(CheckedLength()) + count).Get());
  }
  FillChars(end_, c, count);
  end_ += count;
  *end_ = 0;
}

template <typename CharT>
BasicTaskMemString<CharT> BasicTaskMemString<CharT>::Substring(std::uint32_t position,
                                                               std::uint32_t count) const {
  std::uint32_t length = Length();
  bool to_end = count == npos;
  // npos is excluded first because adding it to a nonzero position would overflow and throw. With
  // length 5, position 3 and count 4, the sum 7 passes the end, so the remaining 2 characters are
  // taken.
  if (!to_end && (SafeInteger(position) + count).Get() > length) to_end = true;
  if (position > length) exception::Throw(exception::OutOfRange(), kSourceFile, 341);
  return BasicTaskMemString(begin_ + position, to_end ? length - position : count);
}

template <typename CharT>
std::int32_t BasicTaskMemString<CharT>::Find(CharT c, std::uint32_t start) const {
  std::uint32_t length = Length();
  if (start >= length) return -1;
  const CharT* found = std::char_traits<CharT>::find(begin_ + start, length - start, c);
  if (found == nullptr) return -1;
  return static_cast<std::int32_t>(
      NumericCast<std::uint32_t>(static_cast<std::uint64_t>(found - begin_)));
}

// Tries positions from right to left, beginning at the last one where other still fits. Searching
// "ababa" for "ab" from 9 starts at min(9, 3) = 3, fails there and returns 2.
template <typename CharT>
std::int32_t BasicTaskMemString<CharT>::ReverseFind(const BasicTaskMemString& other,
                                                    std::uint32_t start) const {
  std::uint32_t length = Length();
  std::uint32_t other_length = other.Length();
  if (other_length > length) return -1;
  if (other_length == 0) return static_cast<std::int32_t>(std::min(start, length));
  for (std::uint32_t i = std::min(start, length - other_length);; --i) {
    if (std::char_traits<CharT>::compare(begin_ + i, other.begin_, other_length) == 0) {
      return static_cast<std::int32_t>(i);
    }
    // Tested before the decrement, since an unsigned i would wrap from 0 instead of going
    // negative.
    if (i == 0) return -1;
  }
}

template <typename CharT>
void BasicTaskMemString<CharT>::Swap(BasicTaskMemString& other) noexcept {
  std::swap(begin_, other.begin_);
  std::swap(end_, other.end_);
  std::swap(capacity_end_, other.capacity_end_);
}

template <typename C>
BasicTaskMemString<C> operator+(const BasicTaskMemString<C>& a, const BasicTaskMemString<C>& b) {
  std::uint32_t a_length = a.CheckedLength();
  std::uint32_t b_length = b.CheckedLength();
  std::uint32_t total = (SafeInteger(a_length) + b_length).Get();
  BasicTaskMemString<C> result(typename BasicTaskMemString<C>::ExactCapacity{total});
  CopyChars(result.begin_, a.begin_, a_length);
  CopyChars(result.begin_ + a_length, b.begin_, b_length);
  result.end_ = result.begin_ + total;
  *result.end_ = 0;
  return result;
}

// The header declares these instances extern, so users of either width link against the ones made
// here.
template class BasicTaskMemString<char>;
template class BasicTaskMemString<char16_t>;
template BasicTaskMemString<char> operator+(const BasicTaskMemString<char>&,
                                            const BasicTaskMemString<char>&);
template BasicTaskMemString<char16_t> operator+(const BasicTaskMemString<char16_t>&,
                                                const BasicTaskMemString<char16_t>&);

}  // namespace vx::qsa
