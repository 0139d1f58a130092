#pragma once

#include <cstdint>

namespace pw {

// Why the last check of a page found no response to judge (the list shows such a page as
// "Unavailable"). Kept with the page in memory only: the pages file has no room for it.
enum class UnavailableReason : std::uint8_t {
  kNone,  // the last check had a response, or none has ended yet
  kUrlNotCheckable,
  kRedirectNotCheckable,
  kNameNotFound,
  kNameLookupFailed,
  kNameLookupTimedOut,
  kConnectionRefused,
  kUnreachable,
  kConnectTimedOut,
  kConnectFailed,
  kTlsHandshakeFailed,
  kCertificateExpired,
  kCertificateNotYetValid,
  kCertificateUntrusted,
  kCertificateWrongHost,
  kCertificateInvalid,
  kProxyNameNotFound,
  kProxyRefused,
  kProxyTimedOut,
  kProxyFailed,
  kProxyUnusable,
  kNoResponse,
  kReceiveTimedOut,
  kConnectionReset,
  kReceiveFailed,
  kNoHeader,
  kTimeLimit,
  kSizeLimit,
};

// One short English text per reason ("connection refused"); empty for kNone. The one
// table that the list window, the properties sheet and pagewarden-cli show.
const char* UnavailableReasonText(UnavailableReason reason);

}  // namespace pw
