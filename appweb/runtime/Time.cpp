/*
 * Millisecond ticks come from the steady clock, so wall-clock changes cannot disturb timeouts.
 */
#include <chrono>
#include <thread>

#include "appweb/mpr.h"

MprTicks mprGetTicks(void) {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Negative once the timeout has passed.
MprTicks mprGetRemainingTicks(MprTicks mark, MprTicks timeout) {
  return timeout - (mprGetTicks() - mark);
}

void mprSleep(MprTicks ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
