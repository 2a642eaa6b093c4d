#pragma once

// Percent-escaping of the names and values that go into Service Locator requests.

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace vx::servicelocator {

struct FreeDeleter {
  void operator()(char* p) const noexcept { std::free(p); }
};
using MallocText = std::unique_ptr<char[], FreeDeleter>;

// Copies ASCII letters and digits and turns every other byte into '%' plus two upper-case hex
// digits. Returns a terminated text of at most 3 * length + 1 bytes, or null when it cannot be
// allocated; `escapedLength` receives its length without the terminator.
MallocText EscapeText(const char* text, std::size_t& escapedLength);

}  // namespace vx::servicelocator
