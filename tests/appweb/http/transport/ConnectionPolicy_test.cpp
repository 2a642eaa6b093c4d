/*
 * Pins down the rules for the end of an exchange as plain functions of their inputs, with no
 * sockets: whether the connection may be kept, what follows a written answer, and when each phase
 * times out. The keep-alive cases start from facts that allow reuse and change one of them at a
 * time.
 */
#include "appweb/http/internal/transport/ConnectionPolicy.h"

#include <gtest/gtest.h>

namespace appweb::http {
namespace {

struct KeepAliveCase {
  const char* name;
  KeepAliveFacts facts;
  bool keepAlive;
};

KeepAliveFacts Usual() {
  KeepAliveFacts facts;
  facts.requests = 1;
  facts.maxRequests = 100;
  return facts;
}

// Changes a fresh copy of the usual facts, so a case fails for its own reason only.
template <class Change>
KeepAliveFacts With(Change change) {
  KeepAliveFacts facts = Usual();
  change(facts);
  return facts;
}

TEST(ConnectionPolicyTest, KeepAliveNeedsEveryConditionAtOnce) {
  // Both sides of the body limit are tried: exactly kMaxDiscardedBody bytes still due keep the
  // connection, one more closes it. Request 100 of 100 is the last.
  const KeepAliveCase cases[] = {
      {"usual", Usual(), true},
      {"client asks to close", With([](auto& f) { f.requested = false; }), false},
      {"last request the limit allows", With([](auto& f) { f.requests = 100; }), false},
      {"malformed request", With([](auto& f) { f.status = 400; }), false},
      {"other errors keep it", With([](auto& f) { f.status = 404; }), true},
      {"refused by the transport", With([](auto& f) { f.refused = true; }), false},
      {"stopping", With([](auto& f) { f.ending = true; }), false},
      {"body worth dropping", With([](auto& f) { f.bodyStillDue = kMaxDiscardedBody; }), true},
      {"body too long to drop", With([](auto& f) { f.bodyStillDue = kMaxDiscardedBody + 1; }),
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(KeepAlive(c.facts), c.keepAlive) << c.name;
}

TEST(ConnectionPolicyTest, WhatFollowsAnAnswer) {
  struct Case {
    bool keepAlive, bodyLeft, inputLeft;
    AfterResponse after;
  };
  // A connection that is to close lingers when the client's data is still unread, in the body or
  // after it.
  const Case cases[] = {
      {true, false, false, AfterResponse::kNextRequest},
      {true, false, true, AfterResponse::kNextRequest},
      {true, true, false, AfterResponse::kDrainBody},
      {false, false, false, AfterResponse::kClose},
      {false, true, false, AfterResponse::kLinger},
      {false, false, true, AfterResponse::kLinger},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AfterWrite(c.keepAlive, c.bodyLeft, c.inputLeft), c.after)
        << c.keepAlive << c.bodyLeft << c.inputLeft;
  }
}

TEST(ConnectionPolicyTest, UnlimitedTimeoutsNeverOverflow) {
  ConnectionLimits limits;  // every timeout unlimited
  Timeline t;
  // One hour before the largest time point, so adding a huge timeout would wrap around; an
  // unlimited one must give max() instead.
  t.since = t.lastActivity = t.requestStart = t.bodyStart =
      TimePoint::max() - std::chrono::hours(1);
  for (Phase phase :
       {Phase::kHandshake, Phase::kIdle, Phase::kHeader, Phase::kBody, Phase::kRespond}) {
    t.phase = phase;
    EXPECT_EQ(Deadline(t, limits), TimePoint::max()) << static_cast<int>(phase);
  }
}

}  // namespace
}  // namespace appweb::http
