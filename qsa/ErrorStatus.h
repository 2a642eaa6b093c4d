// ErrorStatus: the status record that operations fill instead of throwing, shared with the
// trace engine library across its "GetInterface" entry.
//
// The layout is fixed and shared by both modules: a 32-bit code (0 or more: success), an
// optional detail text and an optional list of further texts. Every block the record owns (the
// string objects, their texts, the list and its array) comes from TaskMemAllocator, on either
// side, and is given back to it. A record is used by one thread at a time and is not copied.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qsa/TaskMemString.h"

namespace vx::qsa {

// One further text. The first word belongs to the module that filled the entry and is not used
// here; text may be null.
struct ErrorStatusEntry {
  void* reserved;
  TaskMemString* text;
};

// The array [begin, end) of further texts; begin is null for a list without an array.
struct ErrorStatusTextList {
  ErrorStatusEntry* begin;
  ErrorStatusEntry* end;
};

struct ErrorStatus {
  // Code -1 after MarkFailed.
  static constexpr std::int32_t kFailed = -1;

  ErrorStatus() noexcept = default;
  ErrorStatus(const ErrorStatus&) = delete;
  ErrorStatus& operator=(const ErrorStatus&) = delete;
  // Releases the further texts, then the detail.
  ~ErrorStatus();

  // Frees every entry's string, the array and the list; further_texts becomes null.
  void ReleaseFurtherTexts() noexcept;
  // Frees the detail string; detail becomes null.
  void ReleaseDetail() noexcept;
  // Sets the code to kFailed and releases the detail; the further texts stay.
  void MarkFailed() noexcept;

  // Replaces the detail with a copy of `text` in a block of its own. Throws std::bad_alloc (or
  // OutOfRange); the record then keeps its old detail.
  void SetDetail(const TaskMemString& text);
  // Appends a copy of `text` to the further texts. Throws std::bad_alloc (or OutOfRange); the
  // record then keeps its old texts.
  void AddFurtherText(const TaskMemString& text);

  std::int32_t code = 0;
  TaskMemString* detail = nullptr;
  ErrorStatusTextList* further_texts = nullptr;
};

static_assert(offsetof(ErrorStatus, code) == 0);
static_assert(offsetof(ErrorStatus, detail) == sizeof(void*));
static_assert(offsetof(ErrorStatus, further_texts) == 2 * sizeof(void*));
static_assert(sizeof(ErrorStatusEntry) == 2 * sizeof(void*));

}  // namespace vx::qsa
