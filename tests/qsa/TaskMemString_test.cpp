/*
 * Checks the narrow and wide strings for content, capacity, error position and behavior when
 * memory runs out. Tests of growth and shrinking compare Capacity as well as View, because the
 * size policy is fixed here too. Size errors appear as OutOfRange with the file and line of the
 * check that failed, and a failed change must leave the string as it was. AllocationFailureTest
 * replaces the allocation functions so that requests from a chosen size upwards fail.
 */
#include "qsa/TaskMemString.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "qsa/Exception.h"
#include "qsa/internal/TaskMemFunctions.h"

namespace vx::qsa {
namespace {

using namespace std::string_view_literals;

// Takes the file too, since a string operation can fail in its own code, in NumericCast or in
// SafeInteger.
template <typename F>
void ExpectOutOfRangeAt(F f, const char* file, std::int32_t line) {
  try {
    f();
    ADD_FAILURE() << "no exception";
  } catch (const exception::OutOfRange& e) {
    EXPECT_STREQ(e.GetSourceFile(), file);
    EXPECT_EQ(e.GetSourceLine(), line);
  }
}

constexpr char kSafeInteger[] = "vx/qsa/SafeInteger";

TEST(TaskMemStringTest, EmptyFormsOwnATerminator) {
  TaskMemString by_default;
  TaskMemString from_null(static_cast<const char*>(nullptr));
  TaskMemString from_zero_count("abc", 0u);
  TaskMemWString wide_default;
  for (const TaskMemString* s : {&by_default, &from_null, &from_zero_count}) {
    EXPECT_TRUE(s->IsEmpty());
    EXPECT_EQ(s->Length(), 0u);
    EXPECT_EQ(s->Capacity(), 0u);
    // An empty string still has a block with a terminator, so Data can be used as a C string
    // without a null check.
    ASSERT_NE(s->Data(), nullptr);
    EXPECT_EQ(*s->Data(), '\0');
  }
  ASSERT_NE(wide_default.Data(), nullptr);
  EXPECT_EQ(*wide_default.Data(), u'\0');
}

TEST(TaskMemStringTest, ConstructionAllocatesExactly) {
  TaskMemString c_string("hello");
  EXPECT_EQ(c_string.View(), "hello"sv);
  EXPECT_EQ(c_string.Capacity(), 5u);

  const char text[] = "abcdef";
  TaskMemString range(text + 1, text + 4);
  EXPECT_EQ(range.View(), "bcd"sv);
  EXPECT_EQ(range.Capacity(), 3u);

  TaskMemWString fill(4u, u'x');
  EXPECT_EQ(fill.View(), u"xxxx"sv);
  EXPECT_EQ(*fill.End(), u'\0');

  c_string.Append("!!", 2);  // capacity now above the length
  TaskMemString copy(c_string);
  EXPECT_EQ(copy.View(), "hello!!"sv);
  EXPECT_EQ(copy.Capacity(), 7u);
  EXPECT_NE(copy.Data(), c_string.Data());

  TaskMemWString joined = TaskMemWString(u"ab") + TaskMemWString(u"cde");
  EXPECT_EQ(joined.View(), u"abcde"sv);
  EXPECT_EQ(joined.Capacity(), 5u);
}

TEST(TaskMemStringTest, RangeWithLastBeforeFirstIsOutOfRange) {
  const char text[] = "abc";
  // The distance is -2, which NumericCast refuses to turn into an unsigned length.
  ExpectOutOfRangeAt([&] { TaskMemString bad(text + 2, text); }, "vx/qsa/NumericCast", 67);
}

TEST(TaskMemStringTest, AppendGrowsToTwiceTheNeededLength) {
  TaskMemString s("12345");
  ASSERT_EQ(s.Capacity(), 5u);
  // 5 + 3 = 8 characters are needed, so the capacity becomes 16. The next two appends reach 11 and
  // 13 characters and fit into that.
  s.Append("678", 3);
  EXPECT_EQ(s.Length(), 8u);
  EXPECT_EQ(s.Capacity(), 16u);
  const char* block = s.Data();
  s.Append("9AB");
  EXPECT_EQ(s.Data(), block);
  EXPECT_EQ(s.Capacity(), 16u);
  s.Append(2u, '-');
  EXPECT_EQ(s.View(), "123456789AB--"sv);

  TaskMemWString w(u"ab");
  w.Append(3u, u'z');
  EXPECT_EQ(w.View(), u"abzzz"sv);
  EXPECT_EQ(w.Capacity(), 10u);
}

TEST(TaskMemStringTest, AppendOfNullOrNothingChangesNothing) {
  TaskMemString s("abc");
  s.Append(static_cast<const char*>(nullptr));
  s.Append("xyz", 0);
  EXPECT_EQ(s.View(), "abc"sv);
  EXPECT_EQ(s.Capacity(), 3u);
}

TEST(TaskMemStringTest, SelfAppendReadsFromTheMovedBlock) {
  TaskMemString s("abcde");
  // The source lies in the block that growth may move, so it has to be found again in the new
  // block before it is copied.
  s.Append(s.Data(), s.Length());
  EXPECT_EQ(s.View(), "abcdeabcde"sv);

  TaskMemWString w(u"xyz");
  w.Append(w, 0, TaskMemWString::npos);
  EXPECT_EQ(w.View(), u"xyzxyz"sv);

  TaskMemString inner("abcde");
  inner.Append(inner.Data() + 2, 3);
  EXPECT_EQ(inner.View(), "abcdecde"sv);
}

TEST(TaskMemStringTest, AppendOfPartOfAnotherString) {
  TaskMemString s("ab");
  TaskMemString other("0123456");
  s.Append(other, 4, TaskMemString::npos);
  s.Append(other, 1, 2);
  // Starting at the length, 7, is allowed and adds nothing; 8 is past the end and throws.
  s.Append(other, 7, 5);
  EXPECT_EQ(s.View(), "ab45612"sv);
  ExpectOutOfRangeAt([&] { s.Append(other, 8, 1); }, "vx/qsa/TaskMemString", 287);
  EXPECT_EQ(s.View(), "ab45612"sv);
}

TEST(TaskMemStringTest, AssignmentShrinksOnlyBelowHalfUse) {
  struct Case {
    std::uint32_t assigned;
    std::uint32_t capacity;
  };
  // From a capacity of 100, 10 characters shrink the block to 10, while 50 is exactly half and
  // keeps it. 120 needs a larger block, and Assign takes just 120, not twice as much as Append
  // would.
  for (Case c : {Case{10, 10}, Case{50, 100}, Case{60, 100}, Case{100, 100}, Case{120, 120}}) {
    SCOPED_TRACE(c.assigned);
    TaskMemString s(100u, 'a');
    std::string text(c.assigned, 'b');
    s.Assign(text.data(), c.assigned);
    EXPECT_EQ(s.View(), text);
    EXPECT_EQ(s.Capacity(), c.capacity);
  }
}

TEST(TaskMemStringTest, AssignmentOfTheOwnText) {
  TaskMemString s("hello");
  s = s.Data();
  EXPECT_EQ(s.View(), "hello"sv);
  // A source that is the start of the own text leaves the string as it is, even with a shorter
  // count: all five characters remain.
  s.Assign(s.Data(), 2);
  EXPECT_EQ(s.View(), "hello"sv);
  s = s;
  EXPECT_EQ(s.View(), "hello"sv);

  // A tail of the own text, with a shrink: it must be read before the block goes.
  TaskMemString long_text(40u, 'x');
  long_text.Append("tail");
  // The append took the capacity from 40 to 88, twice the 44 needed; 4 is below half of that.
  long_text.Assign(long_text.ElementAt(40), 4);
  EXPECT_EQ(long_text.View(), "tail"sv);
  EXPECT_EQ(long_text.Capacity(), 4u);

  TaskMemWString w(u"abcdef");
  w.Assign(w.ElementAt(2), 3);
  EXPECT_EQ(w.View(), u"cde"sv);

  TaskMemString other("other");
  s = other;
  EXPECT_EQ(s.View(), "other"sv);
  s = static_cast<const char*>(nullptr);
  EXPECT_TRUE(s.IsEmpty());
}

TEST(TaskMemStringTest, SizeChecksComeBeforeAnyChange) {
  const char narrow = 'n';
  const char16_t wide = u'w';
  // Only one character exists behind the pointer, so the check has to come before any read. Room
  // for the terminator makes 0xFFFFFFFF + 1 overflow in the addition.
  ExpectOutOfRangeAt([&] { TaskMemString s(&narrow, 0xFFFFFFFFu); }, kSafeInteger, 125);
  // Here the addition fits, but 2^31 characters of 2 bytes make 2^32 bytes.
  ExpectOutOfRangeAt([&] { TaskMemWString s(&wide, 2147483647u); }, kSafeInteger, 194);
  ExpectOutOfRangeAt([&] { TaskMemString s(0xFFFFFFFFu, 'x'); }, kSafeInteger, 125);

  TaskMemWString w(u"abc");
  // 1073741824 characters: twice that, plus one, in bytes does not fit, though the exact
  // size would.
  ExpectOutOfRangeAt([&] { w.Append(&wide, 1073741824u - 3); }, kSafeInteger, 194);
  ExpectOutOfRangeAt([&] { w.Append(1073741824u - 3, u'x'); }, kSafeInteger, 194);
  TaskMemString n("abc");
  // The sum 2^31 fits, but doubling it overflows; in the next call 3 + 0xFFFFFFFF already
  // overflows in the addition.
  ExpectOutOfRangeAt([&] { n.Append(&narrow, 0x80000000u - 3); }, kSafeInteger, 194);
  ExpectOutOfRangeAt([&] { n.Append(&narrow, 0xFFFFFFFFu); }, kSafeInteger, 125);
  EXPECT_EQ(w.View(), u"abc"sv);
  EXPECT_EQ(w.Capacity(), 3u);
  EXPECT_EQ(n.View(), "abc"sv);
}

TEST(TaskMemStringTest, Substring) {
  TaskMemWString w(u"0123456789");
  EXPECT_EQ(w.Substring(3, 4).View(), u"3456"sv);
  EXPECT_EQ(w.Substring(3, TaskMemWString::npos).View(), u"3456789"sv);
  // Only 2 characters follow from index 8, so a count of 5 is cut to 2.
  EXPECT_EQ(w.Substring(8, 5).View(), u"89"sv);
  EXPECT_TRUE(w.Substring(10, TaskMemWString::npos).IsEmpty());
  EXPECT_EQ(w.Substring(2, 3).Capacity(), 3u);
  ExpectOutOfRangeAt([&] { w.Substring(11, TaskMemWString::npos); }, "vx/qsa/TaskMemString", 341);
  ExpectOutOfRangeAt([&] { w.Substring(12, 1); }, "vx/qsa/TaskMemString", 341);
  // Unlike npos, this count is added to the start, and 5 + 0xFFFFFFFE overflows instead of meaning
  // the rest.
  ExpectOutOfRangeAt([&] { w.Substring(5, 0xFFFFFFFEu); }, kSafeInteger, 125);
  TaskMemString n("abc");
  ExpectOutOfRangeAt([&] { n.Substring(5, TaskMemString::npos); }, "vx/qsa/TaskMemString", 341);
}

TEST(TaskMemStringTest, Find) {
  TaskMemString s("a/b/c");
  EXPECT_EQ(s.Find('/', 0), 1);
  EXPECT_EQ(s.Find('/', 2), 3);
  EXPECT_EQ(s.Find('/', 4), -1);
  EXPECT_EQ(s.Find('a', 5), -1);
  EXPECT_EQ(s.Find('x', 0), -1);
}

TEST(TaskMemStringTest, ReverseFind) {
  TaskMemWString s(u"abcabc");
  EXPECT_EQ(s.ReverseFind(TaskMemWString(u"bc"), TaskMemWString::npos), 4);
  // The second argument is the highest index at which a match may start: "bc" is at 1 and 4, and 4
  // lies above 3.
  EXPECT_EQ(s.ReverseFind(TaskMemWString(u"bc"), 3), 1);
  EXPECT_EQ(s.ReverseFind(TaskMemWString(u"abc"), 0), 0);
  EXPECT_EQ(s.ReverseFind(TaskMemWString(u"ca"), 1), -1);
  EXPECT_EQ(s.ReverseFind(TaskMemWString(u"xy"), TaskMemWString::npos), -1);
  EXPECT_EQ(s.ReverseFind(TaskMemWString(u"abcabcd"), TaskMemWString::npos), -1);
  // An empty text matches at the limit itself, or at the length, 6, if the limit is beyond it.
  EXPECT_EQ(s.ReverseFind(TaskMemWString(), 4), 4);
  EXPECT_EQ(s.ReverseFind(TaskMemWString(), 100), 6);
}

TEST(TaskMemStringTest, Swap) {
  TaskMemString a("first");
  TaskMemString b("second!");
  const char* a_block = a.Data();
  a.Swap(b);
  EXPECT_EQ(a.View(), "second!"sv);
  EXPECT_EQ(b.View(), "first"sv);
  EXPECT_EQ(b.Data(), a_block);
  EXPECT_EQ(a.Capacity(), 7u);
}

// Makes every (re)allocation of at least `fail_from` bytes fail.
class AllocationFailureTest : public ::testing::Test {
 protected:
  // The largest size_t, so that no real request reaches it and nothing fails.
  static inline std::size_t fail_from = static_cast<std::size_t>(-1);
  static inline int failures = 0;

  static void* Allocate(std::size_t size) {
    if (size >= fail_from) return ++failures, nullptr;
    return std::malloc(size);
  }
  static void* Reallocate(void* block, std::size_t size) {
    if (size >= fail_from) return ++failures, nullptr;
    return std::realloc(block, size);
  }

  void SetUp() override {
    fail_from = static_cast<std::size_t>(-1);
    failures = 0;
    saved_ = internal::ReplaceTaskMemFunctions({&Allocate, &Reallocate, &std::free});
  }
  void TearDown() override { internal::ReplaceTaskMemFunctions(saved_); }

 private:
  internal::TaskMemFunctions saved_{};
};

TEST_F(AllocationFailureTest, FailedPreferredGrowthFallsBackToTheExactSize) {
  TaskMemString s("12345");
  fail_from = 17;  // the preferred 2 * 8 + 1 bytes fail, the exact 9 succeed
  s.Append("678", 3);
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(s.View(), "12345678"sv);
  EXPECT_EQ(s.Capacity(), 8u);
}

TEST_F(AllocationFailureTest, FailedGrowthThrowsBadAllocAndKeepsTheString) {
  TaskMemWString w(u"12345");
  const char16_t* block = w.Data();
  fail_from = 1;
  EXPECT_THROW(w.Append(u"678", 3), std::bad_alloc);
  EXPECT_THROW(w.Append(4u, u'x'), std::bad_alloc);
  EXPECT_THROW(w.Assign(u"longer text", 11), std::bad_alloc);
  // Each Append tries the doubled size and then the exact one, which makes 4; Assign tries only
  // once.
  EXPECT_EQ(failures, 5);
  EXPECT_EQ(w.Data(), block);
  EXPECT_EQ(w.View(), u"12345"sv);
  EXPECT_EQ(w.Capacity(), 5u);
  EXPECT_THROW(TaskMemString("new"), std::bad_alloc);
  fail_from = static_cast<std::size_t>(-1);
  w.Append(u"678", 3);
  EXPECT_EQ(w.View(), u"12345678"sv);
}

TEST(TaskMemStringConversionTest, WideFromNarrow) {
  TaskMemWString counted("\x93\xFA\x96\x7B!", 5, "cp932");
  EXPECT_EQ(counted.View(), u"\u65E5\u672C!"sv);
  EXPECT_EQ(counted.Length(), 3u);
  EXPECT_EQ(counted.Capacity(), 3u);

  // Without a code page the text is read as UTF-8 here: 5 bytes give 4 units, since the last two
  // are one character.
  TaskMemWString ansi("caf\xC3\xA9");
  EXPECT_EQ(ansi.View(), u"caf\u00E9"sv);
  EXPECT_EQ(ansi.Capacity(), 4u);

  EXPECT_TRUE(TaskMemWString(static_cast<const char*>(nullptr)).IsEmpty());
  EXPECT_TRUE(TaskMemWString("").IsEmpty());
  // A count of 0 does not look at the code page.
  EXPECT_TRUE(TaskMemWString("abc", 0, "no such page").IsEmpty());
  // Case matters in the name: CP932 is refused where cp932 is accepted above.
  EXPECT_THROW(TaskMemWString("abc", 3, "CP932"), exception::InvalidLocale);
}

TEST(TaskMemStringConversionTest, NarrowFromWide) {
  // The 4 units are x, an accented e and a surrogate pair. The pair is one character and so
  // becomes one question mark, not two.
  TaskMemString counted(u"x\u00E9\U0001F600", 4, "US-ASCII");
  EXPECT_EQ(counted.View(), "x??"sv);
  EXPECT_EQ(counted.Capacity(), 3u);

  TaskMemString whole{TaskMemWString(u"caf\u00E9")};
  EXPECT_EQ(whole.View(), "caf\xC3\xA9"sv);
  EXPECT_EQ(whole.Capacity(), 5u);
  EXPECT_TRUE(TaskMemString{TaskMemWString()}.IsEmpty());
}

TEST(TaskMemStringConversionTest, AssignNarrowCString) {
  TaskMemWString w(u"old");
  w = "new \xE2\x82\xAC";
  EXPECT_EQ(w.View(), u"new \u20AC"sv);
  w = static_cast<const char*>(nullptr);
  EXPECT_TRUE(w.IsEmpty());
}

TEST_F(AllocationFailureTest, FailedConversionKeepsTheOldText) {
  TaskMemWString w(u"old");
  fail_from = 1;
  // The new text needs its memory before the old one is given up, so a failure leaves "old" in
  // place.
  EXPECT_THROW(w = "replacement", std::bad_alloc);
  EXPECT_THROW(TaskMemWString("abc", 3, ""), std::bad_alloc);
  fail_from = static_cast<std::size_t>(-1);
  EXPECT_EQ(w.View(), u"old"sv);
}

}  // namespace
}  // namespace vx::qsa
