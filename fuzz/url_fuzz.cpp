// A redirection target from a server, resolved against the URL that answered and parsed
// into the next fetch's address: never a crash, and a relative target never leaves the
// answering URL's scheme.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "scan/page_check.h"
#include "scan/url_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line is the answering URL, the rest the target.
  const std::size_t split = input.find('\n');
  const std::string base =
      "http://" + std::string(split == std::string_view::npos ? input : input.substr(0, split));
  const std::string_view target =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  const std::string next = pw::ResolveReference(base, target);
  pw::HttpAddress address;
  const bool fetchable = pw::ParseHttpAddress(next, &address);
  const bool has_scheme = target.find(':') != std::string_view::npos;
  if (!has_scheme && !fetchable) std::abort();
  if (fetchable && (address.path.empty() || address.path.front() != '/')) std::abort();
  if (fetchable && (address.port < 0 || address.port > 65535)) std::abort();
  return 0;
}
