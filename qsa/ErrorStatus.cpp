/*
 * Manages the blocks that a status record owns: its detail string and a growable array of further
 * texts. Each string object is built inside a block from TaskMemAllocator, so it is destroyed by
 * hand before the block is given back. The methods that add text make the new copy first and
 * change the record afterwards.
 */
#include "qsa/ErrorStatus.h"

#include <new>

#include "qsa/TaskMemAllocator.h"

namespace vx::qsa {
namespace {

TaskMemString* NewString(const TaskMemString& text) {
  void* block = TaskMemAllocator::Allocate(sizeof(TaskMemString));
  try {
    // If the copy constructor throws, no string exists yet, so only the raw block is freed.
    return new (block) TaskMemString(text);
  } catch (...) {
    TaskMemAllocator::Free(block);
    throw;
  }
}

void DeleteString(TaskMemString* text) noexcept {
  text->~TaskMemString();
  TaskMemAllocator::Free(text);
}

}  // namespace

ErrorStatus::~ErrorStatus() {
  ReleaseFurtherTexts();
  ReleaseDetail();
}

void ErrorStatus::ReleaseFurtherTexts() noexcept {
  if (further_texts == nullptr) return;
  // A list can exist without an array, when AddFurtherText made the list but failed before growing
  // it.
  if (further_texts->begin != nullptr) {
    for (ErrorStatusEntry* entry = further_texts->begin; entry != further_texts->end; ++entry) {
      if (entry->text == nullptr) continue;
      DeleteString(entry->text);
      entry->text = nullptr;
    }
    TaskMemAllocator::Free(further_texts->begin);
  }
  TaskMemAllocator::Free(further_texts);
  further_texts = nullptr;
}

void ErrorStatus::ReleaseDetail() noexcept {
  if (detail == nullptr) return;
  DeleteString(detail);
  detail = nullptr;
}

void ErrorStatus::MarkFailed() noexcept {
  code = kFailed;
  ReleaseDetail();
}

void ErrorStatus::SetDetail(const TaskMemString& text) {
  // Copying before the release also allows text to be the current detail itself.
  TaskMemString* replacement = NewString(text);
  ReleaseDetail();
  detail = replacement;
}

void ErrorStatus::AddFurtherText(const TaskMemString& text) {
  if (further_texts == nullptr) {
    further_texts =
        static_cast<ErrorStatusTextList*>(TaskMemAllocator::Allocate(sizeof(ErrorStatusTextList)));
    further_texts->begin = nullptr;
    further_texts->end = nullptr;
  }
  TaskMemString* copy = NewString(text);
  // A new list has two null pointers, which gives 0. With two entries, the array grows to three
  // and the copy goes to index 2.
  std::size_t count = static_cast<std::size_t>(further_texts->end - further_texts->begin);
  void* array = nullptr;
  try {
    array =
        TaskMemAllocator::Reallocate(further_texts->begin, (count + 1) * sizeof(ErrorStatusEntry));
  } catch (...) {
    DeleteString(copy);
    throw;
  }
  further_texts->begin = static_cast<ErrorStatusEntry*>(array);
  further_texts->end = further_texts->begin + count + 1;
  further_texts->end[-1] = ErrorStatusEntry{nullptr, copy};
}

}  // namespace vx::qsa
