/*
 * Turns the reason a page check ended without a usable response into short English text. The first
 * overload is a plain lookup; the second copies its result and, for a site that asked to wait,
 * appends the local time when the wait ends. It reads the clock through platform::Now, so a fixed
 * test time also decides whether the date is shown.
 */
#include "model/unavailable_reason.h"

#include <ctime>

namespace pw {

// The results are string literals, so they stay valid for the whole run and the caller frees
// nothing. The switch has no default, which lets a compiler warn when a new reason has no text.
const char* UnavailableReasonText(UnavailableReason reason) {
  switch (reason) {
    case UnavailableReason::kNone:
      // Leaves the switch for the empty string at the end, never a null pointer, so the other
      // overload can build a std::string from it.
      break;
    case UnavailableReason::kUrlNotCheckable:
      return "the address cannot be checked";
    case UnavailableReason::kRedirectNotCheckable:
      return "redirected to an address that cannot be checked";
    case UnavailableReason::kNameNotFound:
      return "host name not found";
    case UnavailableReason::kNameLookupFailed:
      return "host name lookup failed";
    case UnavailableReason::kNameLookupTimedOut:
      return "host name lookup timed out";
    case UnavailableReason::kConnectionRefused:
      return "connection refused";
    case UnavailableReason::kUnreachable:
      return "host or network unreachable";
    case UnavailableReason::kConnectTimedOut:
      return "connect timed out";
    case UnavailableReason::kConnectFailed:
      return "connect failed";
    case UnavailableReason::kTlsHandshakeFailed:
      return "TLS handshake failed";
    case UnavailableReason::kCertificateExpired:
      return "certificate has expired";
    case UnavailableReason::kCertificateNotYetValid:
      return "certificate is not yet valid";
    case UnavailableReason::kCertificateUntrusted:
      return "certificate from an unknown authority";
    case UnavailableReason::kCertificateWrongHost:
      return "certificate is for another host name";
    case UnavailableReason::kCertificateInvalid:
      return "certificate did not verify";
    case UnavailableReason::kProxyNameNotFound:
      return "proxy host name not found";
    case UnavailableReason::kProxyRefused:
      return "proxy refused the connection";
    case UnavailableReason::kProxyTimedOut:
      return "proxy connect timed out";
    case UnavailableReason::kProxyFailed:
      return "proxy could not open the connection";
    case UnavailableReason::kProxyUnusable:
      return "proxy setting cannot be used";
    case UnavailableReason::kNoResponse:
      return "closed without a response";
    case UnavailableReason::kReceiveTimedOut:
      return "receive timed out";
    case UnavailableReason::kConnectionReset:
      return "connection reset";
    case UnavailableReason::kReceiveFailed:
      return "receive failed";
    case UnavailableReason::kNoHeader:
      return "response without header lines";
    case UnavailableReason::kTimeLimit:
      return "cut short at the time limit";
    case UnavailableReason::kSizeLimit:
      return "cut short at the size limit";
    case UnavailableReason::kSiteAskedToWait:
      return "the site asked to wait";
    case UnavailableReason::kWatchedPartMissing:
      return "the watched part is not on the page";
    case UnavailableReason::kWatchTooLong:
      return "the watch rules take too long on this page";
    case UnavailableReason::kWatchNotApplicable:
      return "the watch rules do not apply to this page";
  }
  return "";
}

std::string UnavailableReasonText(UnavailableReason reason, platform::TimeValue wait_until) {
  std::string text = UnavailableReasonText(reason);
  // A wait_until of 0 means that no moment is known, so the text stands without a time.
  if (reason != UnavailableReason::kSiteAskedToWait || wait_until == 0) return text;
  // localtime_r takes a pointer to time_t, so the 32-bit value is widened into a variable first.
  const std::time_t until = wait_until;
  const std::time_t now = platform::Now();
  std::tm until_parts{};
  std::tm now_parts{};
  localtime_r(&until, &until_parts);
  localtime_r(&now, &now_parts);
  // The day of the year alone would also match the same day of another year. At 23:50, a wait of
  // 20 minutes ends tomorrow and is shown with its date.
  const bool today =
      until_parts.tm_year == now_parts.tm_year && until_parts.tm_yday == now_parts.tm_yday;
  // The longer form takes 16 characters and a terminator.
  char shown[32];
  std::strftime(shown, sizeof shown, today ? "%H:%M" : "%Y-%m-%d %H:%M", &until_parts);
  return text + " until " + shown;
}

}  // namespace pw
