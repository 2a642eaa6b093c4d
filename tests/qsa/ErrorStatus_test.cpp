/*
 * Checks who frees what in ErrorStatus. The fixture swaps the task memory functions for its own,
 * which note the live blocks in a set, so a leak, a double free or a foreign pointer fails the
 * test. Lists are built through AddFurtherText or by hand with MakeList, and are released
 * explicitly or by the destructor. The hooks must be in place before the first allocation and stay
 * until the last block is freed.
 */
#include "qsa/ErrorStatus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <set>
#include <string_view>

#include "qsa/TaskMemAllocator.h"
#include "qsa/internal/TaskMemFunctions.h"

namespace vx::qsa {
namespace {

using namespace std::string_view_literals;

// Tracks the live blocks of TaskMemAllocator; each test must end with none it made.
class ErrorStatusTest : public ::testing::Test {
 protected:
  // Static, because the hooks are plain function pointers and get no fixture; SetUp points it at
  // the current test's set.
  static inline std::set<void*>* live = nullptr;
  static inline bool fail = false;

  static void* Allocate(std::size_t size) {
    if (fail) return nullptr;
    void* block = std::malloc(size);
    live->insert(block);
    return block;
  }
  static void* Reallocate(void* block, std::size_t size) {
    // As with realloc, a failure leaves the old block valid, so it stays in the set.
    if (fail) return nullptr;
    void* moved = std::realloc(block, size);
    live->erase(block);
    live->insert(moved);
    return moved;
  }
  static void Free(void* block) {
    // ASSERT_EQ returns at once on a mismatch, so std::free is not reached with a block that was
    // not recorded.
    ASSERT_EQ(live->erase(block), 1u) << "freed a block that is not live";
    std::free(block);
  }

  void SetUp() override {
    live = &blocks_;
    fail = false;
    saved_ = internal::ReplaceTaskMemFunctions({&Allocate, &Reallocate, &Free});
  }
  void TearDown() override {
    internal::ReplaceTaskMemFunctions(saved_);
    // The test's own objects are gone by now, so what is left in the set was leaked.
    EXPECT_TRUE(blocks_.empty()) << blocks_.size() << " blocks leaked";
  }

  // A list as the other module may leave it: entries made by hand, some without text.
  static ErrorStatusTextList* MakeList(std::size_t entries, bool with_texts) {
    auto* list =
        static_cast<ErrorStatusTextList*>(TaskMemAllocator::Allocate(sizeof(ErrorStatusTextList)));
    list->begin = nullptr;
    list->end = nullptr;
    if (entries == 0) return list;
    list->begin = static_cast<ErrorStatusEntry*>(
        TaskMemAllocator::Allocate(entries * sizeof(ErrorStatusEntry)));
    list->end = list->begin + entries;
    for (std::size_t i = 0; i < entries; ++i) {
      TaskMemString* text = nullptr;
      // Even entries get a text: of four, 0 and 2 do, while 1 and 3 stay null.
      if (with_texts && i % 2 == 0) {
        // Both the string object and its characters come from the allocator, so a release has to
        // destroy the string and then free its block.
        text = new (TaskMemAllocator::Allocate(sizeof(TaskMemString))) TaskMemString("entry");
      }
      // The address 0x1 is not a block, so a release that tried to free it would fail in Free.
      list->begin[i] = ErrorStatusEntry{reinterpret_cast<void*>(0x1), text};
    }
    return list;
  }

  std::set<void*> blocks_;

 private:
  internal::TaskMemFunctions saved_{};
};

TEST_F(ErrorStatusTest, NewRecordHoldsNothing) {
  {
    ErrorStatus status;
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(status.detail, nullptr);
    EXPECT_EQ(status.further_texts, nullptr);
  }
  EXPECT_TRUE(blocks_.empty());
}

TEST_F(ErrorStatusTest, MarkFailedDropsOnlyTheDetail) {
  {
    ErrorStatus status;
    status.SetDetail(TaskMemString("first"));
    status.SetDetail(TaskMemString("second"));
    ASSERT_NE(status.detail, nullptr);
    EXPECT_EQ(status.detail->View(), "second"sv);
    status.AddFurtherText(TaskMemString("one"));
    status.AddFurtherText(TaskMemString("two"));
    ErrorStatusTextList* list = status.further_texts;
    ASSERT_EQ(list->end - list->begin, 2);
    EXPECT_EQ(list->begin[1].text->View(), "two"sv);

    status.MarkFailed();
    EXPECT_EQ(status.code, -1);
    EXPECT_EQ(status.detail, nullptr);
    EXPECT_EQ(status.further_texts, list);
    EXPECT_EQ(list->begin[0].text->View(), "one"sv);
  }
  // TearDown checks that the destructor freed the further texts.
}

TEST_F(ErrorStatusTest, ReleasesListsFilledByTheOtherSide) {
  for (std::size_t entries : {0u, 1u, 4u}) {
    for (bool with_texts : {false, true}) {
      ErrorStatus status;
      status.further_texts = MakeList(entries, with_texts);
      status.ReleaseFurtherTexts();
      EXPECT_EQ(status.further_texts, nullptr);
      EXPECT_TRUE(blocks_.empty());
    }
  }
  ErrorStatus status;
  status.further_texts = MakeList(1, false);
  // An array that is present but empty.
  status.further_texts->end = status.further_texts->begin;
}

TEST_F(ErrorStatusTest, FailedAllocationKeepsTheRecord) {
  ErrorStatus status;
  status.SetDetail(TaskMemString("kept"));
  status.AddFurtherText(TaskMemString("kept too"));
  // Built before the failures start, because making it allocates too.
  TaskMemString text("new");
  fail = true;
  EXPECT_THROW(status.SetDetail(text), std::bad_alloc);
  EXPECT_THROW(status.AddFurtherText(text), std::bad_alloc);
  fail = false;
  EXPECT_EQ(status.detail->View(), "kept"sv);
  ASSERT_EQ(status.further_texts->end - status.further_texts->begin, 1);
  EXPECT_EQ(status.further_texts->begin[0].text->View(), "kept too"sv);
}

}  // namespace
}  // namespace vx::qsa
