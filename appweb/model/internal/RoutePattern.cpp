#include "appweb/model/internal/RoutePattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <bit>

#include "appweb/mpr.h"

namespace appweb {
namespace {

// Bounds of one match. The work bound keeps exponential backtracking on an adversarial path to
// well under a millisecond with the JIT and a few milliseconds without it. The stack bounds (the
// JIT stack's size; depth and heap for the interpreter) let a repeated group such as (a|b)*
// run over about 24 KiB of path, three times the default LimitUri, and end cleanly beyond.
constexpr uint32_t kMatchLimit = 200'000;
constexpr uint32_t kDepthLimit = 50'000;
constexpr uint32_t kHeapLimitKiB = 8 * 1024;
// The JIT's own stack, one per thread that matches: starts small, grows on demand.
constexpr size_t kJitStackStart = 32 * 1024;
constexpr size_t kJitStackMax = 1024 * 1024;

template <auto Free>
struct Freeing {
  template <typename T>
  void operator()(T* object) const {
    Free(object);
  }
};

using CodePtr = std::unique_ptr<pcre2_code, Freeing<pcre2_code_free>>;
using MatchContextPtr = std::unique_ptr<pcre2_match_context, Freeing<pcre2_match_context_free>>;
using MatchDataPtr = std::unique_ptr<pcre2_match_data, Freeing<pcre2_match_data_free>>;
using JitStackPtr = std::unique_ptr<pcre2_jit_stack, Freeing<pcre2_jit_stack_free>>;

// Match data and JIT stacks are per thread: a compiled pattern and its match context are
// read-only after compilation and shared by every worker, these two are written by a match.
// One ovector pair is enough for every pattern, since only "matched or not" is asked; PCRE2
// reports a match that needs more pairs as 0, which is still a match.
pcre2_match_data* ThreadMatchData() {
  thread_local MatchDataPtr data(pcre2_match_data_create(1, nullptr));
  return data.get();
}

// Null (no memory) makes PCRE2 use its small machine-stack area instead, so a long path then
// ends at the JIT stack bound rather than failing hard.
pcre2_jit_stack* ThreadJitStack(void*) {
  thread_local JitStackPtr stack(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr));
  return stack.get();
}

std::string ErrorText(int code) {
  PCRE2_UCHAR buffer[256];
  int length = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (length < 0) return "error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
}

MatchContextPtr BoundedContext(bool jit) {
  MatchContextPtr context(pcre2_match_context_create(nullptr));
  if (!context) return context;
  pcre2_set_match_limit(context.get(), kMatchLimit);
  pcre2_set_depth_limit(context.get(), kDepthLimit);
  pcre2_set_heap_limit(context.get(), kHeapLimitKiB);
  if (jit) pcre2_jit_stack_assign(context.get(), ThreadJitStack, nullptr);
  return context;
}

}  // namespace

struct RoutePattern::Code {
  CodePtr code;
  MatchContextPtr context;
  bool jit = false;
};

RoutePattern::RoutePattern(std::unique_ptr<Code> code, std::string origin)
    : code_(std::move(code)), origin_(std::move(origin)) {}

RoutePattern::~RoutePattern() = default;

std::shared_ptr<const RoutePattern> RoutePattern::Compile(std::string_view pattern,
                                                          std::string origin, std::string& error) {
  if (pattern.size() > kMaxLength) {
    error = "pattern longer than " + std::to_string(kMaxLength) + " bytes";
    return nullptr;
  }
  int code = 0;
  PCRE2_SIZE offset = 0;
  auto compiled = std::make_unique<Code>();
  // Compiled from a terminated copy: the compiler of PCRE2 10.42 reads past the given length
  // when the pattern ends inside a leading "(*LIMIT_...=digits", and stops at a terminator.
  const std::string terminated(pattern);
  compiled->code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(terminated.c_str()),
                                     terminated.size(), PCRE2_DOLLAR_ENDONLY, &code, &offset,
                                     nullptr));
  if (!compiled->code) {
    error = ErrorText(code) + " at offset " + std::to_string(offset);
    return nullptr;
  }
  // Without JIT (not built in, or no executable memory) the interpreter runs the same pattern
  // under the same bounds, only slower.
  compiled->jit = pcre2_jit_compile(compiled->code.get(), PCRE2_JIT_COMPLETE) == 0;
  compiled->context = BoundedContext(compiled->jit);
  if (!compiled->context) {
    error = "out of memory";
    return nullptr;
  }
  return std::shared_ptr<const RoutePattern>(
      new RoutePattern(std::move(compiled), std::move(origin)));
}

bool RoutePattern::jit() const {
  return code_->jit;
}

RoutePattern::Outcome RoutePattern::Match(std::string_view path) const {
  pcre2_match_data* data = ThreadMatchData();
  if (!data) {
    ReportBound(PCRE2_ERROR_NOMEMORY, path.size());
    return Outcome::kGaveUp;
  }
  int result = pcre2_match(code_->code.get(), reinterpret_cast<PCRE2_SPTR>(path.data()),
                           path.size(), 0, 0, data, code_->context.get());
  if (result >= 0) return Outcome::kMatch;
  if (result == PCRE2_ERROR_NOMATCH) return Outcome::kNoMatch;
  ReportBound(result, path.size());
  return Outcome::kGaveUp;
}

// An attacker can send adversarial paths at will: the log gets the 1st, 2nd, 4th, 8th, ...
// occurrence with the running count, so it shows the problem without being flooded by it.
void RoutePattern::ReportBound(int reason, size_t pathLength) const {
  uint64_t count = boundsReached_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (!std::has_single_bit(count)) return;
  mprError(
      "route %s: match given up (%s) on a path of %zu bytes; the request is refused "
      "(%llu times so far)",
      origin_.c_str(), ErrorText(reason).c_str(), pathLength,
      static_cast<unsigned long long>(count));
}

}  // namespace appweb
