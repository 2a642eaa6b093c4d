// mprReopenLogs: the error log and every access log open their paths again.

#include "appweb/mpr.h"
#include "appweb/runtime/internal/AccessLog.h"
#include "appweb/runtime/internal/Log.h"

int mprReopenLogs(void) {
  int failed = appweb::ReopenErrorLog() < 0 ? 1 : 0;
  failed += appweb::ReopenAccessLogs();
  return failed ? MPR_ERR_CANT_OPEN : 0;
}
