#pragma once
// A <Route> regular expression: Perl-compatible syntax, compiled (and JIT-compiled where the
// platform has it) once while the configuration is read, then matched by any number of worker
// threads at once.
//
// Every match runs within fixed bounds of work and memory, so neither a pattern nor a request
// path can exhaust a stack or hold a worker for long: a match that reaches a bound is logged
// (with the route's origin, not the path) and is reported as such: the route can neither be
// taken nor passed over, so the request must be refused (a route that restricts access would
// otherwise be bypassed by a long enough path). `$` matches only at the very end of the path,
// never before a final newline.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace appweb {

class RoutePattern {
 public:
  // Longest pattern accepted, in bytes.
  static constexpr size_t kMaxLength = 512;

  // The compiled pattern, or null with the reason (the compiler's message and the offset it
  // stopped at) in `error`. `origin` ("file:line") names the route in log lines.
  static std::shared_ptr<const RoutePattern> Compile(std::string_view pattern, std::string origin,
                                                     std::string& error);

  RoutePattern(const RoutePattern&) = delete;
  RoutePattern& operator=(const RoutePattern&) = delete;
  ~RoutePattern();

  enum class Outcome { kMatch, kNoMatch, kGaveUp };

  // Whether the pattern matches somewhere in `path` (it is anchored only where it says `^`), or
  // the match reached a bound before it could tell. Any thread.
  Outcome Match(std::string_view path) const;
  // True only when Match finds a match.
  bool Matches(std::string_view path) const { return Match(path) == Outcome::kMatch; }

  // Whether matching runs on JIT-compiled code.
  bool jit() const;
  // How many matches ended at a bound so far.
  uint64_t BoundsReached() const { return boundsReached_.load(std::memory_order_relaxed); }

 private:
  struct Code;
  RoutePattern(std::unique_ptr<Code> code, std::string origin);
  void ReportBound(int reason, size_t pathLength) const;

  std::unique_ptr<Code> code_;
  std::string origin_;
  mutable std::atomic<uint64_t> boundsReached_{0};
};

}  // namespace appweb
