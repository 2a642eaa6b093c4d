#include "appweb/http/internal/transport/HostRecord.h"

#include <atomic>

#include "appweb/mpr.h"

namespace appweb::http {

void HostRecord::Publish(Http* http) {
  if (http != nullptr) mprAddItem(http->connections, &record_);
}

void HostRecord::Withdraw(Http* http) {
  if (http != nullptr) mprRemoveItem(http->connections, &record_);
}

void HostRecord::Set(int state) {
  std::atomic_ref<int>(record_.state).store(state);
}

int HostRecord::state() const {
  return std::atomic_ref<const int>(record_.state).load();
}

}  // namespace appweb::http
