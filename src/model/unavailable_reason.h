#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"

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
  kSiteAskedToWait,  // the site answered 429 (or 503 with Retry-After): the page waits
  // The page's watch rules could not take their part from the response.
  kWatchedPartMissing,  // the selector matched nothing
  kWatchTooLong,        // the expression ran past its bound on this page
  kWatchNotApplicable,  // no elements selected, no text, or rules refused
};

// One short English text per reason ("connection refused"); empty for kNone. The one
// table that the list window, the properties sheet and pagewarden-cli show.
const char* UnavailableReasonText(UnavailableReason reason);
// The same text with the moment a waiting site may be asked again, in local time: "the site
// asked to wait until 14:05" (with the date in front of the time when that is not today's).
// Other reasons come back as UnavailableReasonText has them.
std::string UnavailableReasonText(UnavailableReason reason, platform::TimeValue wait_until);

}  // namespace pw
