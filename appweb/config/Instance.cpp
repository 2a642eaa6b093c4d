// maCreateAppweb: the instance as the model makes it, with the core directive set.

#include "appweb/appweb.h"
#include "appweb/config/internal/Directives.h"
#include "appweb/model/internal/Appweb.h"

MaAppweb* maCreateAppweb(void) {
  MaAppweb* instance = appweb::MakeAppweb();
  if (instance) appweb::AddCoreDirectives(instance);
  return instance;
}
