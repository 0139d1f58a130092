#include "app/network_start.h"

#include <ares.h>
#include <openssl/ssl.h>

#include "scan/proxy.h"

namespace pw {

bool StartNetworkLibraries() {
  // http_proxy, https_proxy and no_proxy, read once for the program's run.
  SetProxySettings(ProxySettings::FromEnvironment());
  // Both are counted or idempotent, so the lookups that start them again later are harmless.
  if (ares_library_init(ARES_LIB_INIT_ALL) != ARES_SUCCESS) return false;
  return OPENSSL_init_ssl(0, nullptr) == 1;
}

}  // namespace pw
