#include "app/network_start.h"

#include <ares.h>
#include <openssl/ssl.h>

namespace pw {

bool StartNetworkLibraries() {
  // Both are counted or idempotent, so the lookups that start them again later are harmless.
  if (ares_library_init(ARES_LIB_INIT_ALL) != ARES_SUCCESS) return false;
  return OPENSSL_init_ssl(0, nullptr) == 1;
}

}  // namespace pw
