#pragma once
// The part of a connection the host sees: its HttpConn record in the service's connection list,
// whose state the host reads (from another thread) while it waits for connections to go idle.
// The record is listed from the connection's start until it closes; the state is written only
// by the connection's loop, read by any thread. The owner withdraws the record before it goes.

#include <atomic>

#include "appweb/http.h"

namespace appweb::http {

class HostRecord {
 public:
  HostRecord(HttpEndpoint* endpoint, Connection* owner) {
    record_.endpoint = endpoint;
    record_.impl = owner;
  }
  HostRecord(const HostRecord&) = delete;
  HostRecord& operator=(const HostRecord&) = delete;

  // Adds the record to `http`'s connections (null: the connection serves no host service).
  void Publish(Http* http);
  // Takes the record out of `http`'s list again (a search of the list: the owner calls it
  // once). REQUIRES: `http` is the service given to Publish.
  void Withdraw(Http* http);

  // One of the HTTP_STATE_* values.
  void Set(int state) { std::atomic_ref<int>(record_.state).store(state); }
  int state() const { return std::atomic_ref<const int>(record_.state).load(); }
  const HttpConn& record() const { return record_; }

 private:
  HttpConn record_;
};

}  // namespace appweb::http
