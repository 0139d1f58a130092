// A redirection target from a server, resolved against the URL that answered and parsed
// into the next fetch's address: never a crash, a relative target never leaves the
// answering URL's scheme and host, and the request built from it is one request whatever
// bytes the URL holds.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "scan/page_check.h"
#include "scan/url_reference.h"

namespace {

// The request's header lines end with CR LF and nothing else ends a line; the request line
// carries no blank but its two separators and no control byte.
void CheckRequest(const pw::HttpAddress& address) {
  const std::string request = pw::BuildRequest(address);
  const std::size_t end = request.find("\r\n\r\n");
  if (end == std::string::npos || end + 4 != request.size()) std::abort();
  for (std::size_t i = 0; i < end; ++i) {
    const char c = request[i];
    if ((c == '\r' || c == '\n') && request.compare(i - (c == '\n'), 2, "\r\n") != 0) std::abort();
  }
  const std::string_view line(request.data(), request.find("\r\n"));
  int blanks = 0;
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == ' ') ++blanks;
    if (byte < 0x20 || byte >= 0x7f) std::abort();
  }
  if (blanks != 2) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line is the answering URL, the rest the target.
  const std::size_t split = input.find('\n');
  const std::string base =
      "http://" + std::string(split == std::string_view::npos ? input : input.substr(0, split));
  const std::string_view target =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  pw::HttpAddress base_address;
  const bool base_fetchable = pw::ParseHttpAddress(base, &base_address);
  if (base_fetchable) CheckRequest(base_address);

  const std::string next = pw::ResolveReference(base, target);
  pw::HttpAddress address;
  const bool fetchable = pw::ParseHttpAddress(next, &address);
  const bool keeps_base = target.find(':') == std::string_view::npos && !target.starts_with("//");
  if (base_fetchable && keeps_base && !fetchable) std::abort();
  if (base_fetchable && keeps_base && address.host != base_address.host) std::abort();
  if (fetchable && (address.path.empty() || address.path.front() != '/')) std::abort();
  if (fetchable && (address.port < 0 || address.port > 65535)) std::abort();
  if (fetchable) CheckRequest(address);
  return 0;
}
