#pragma once
// Runs a piece of a test that could block for ever on a thread of its own, so that a hang fails
// the test with a message instead of holding it until the test runner's timeout.
//
// The limit is a bound on hanging, not on speed: pick it many times longer than the body could
// take on the slowest, busiest machine.

#include <chrono>
#include <functional>

// True when `body` returned within `limit`. Otherwise its thread is left running on its own, so
// `body` must own (or share) everything it touches.
bool FinishesWithin(std::chrono::milliseconds limit, std::function<void()> body);
