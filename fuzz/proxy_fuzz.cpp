// The proxy variables as the environment holds them, three lines: http_proxy, https_proxy
// and no_proxy; a fourth line is a page's address. Never a crash; a proxy that is used has
// a host and a port; the requests built for it are one request each, whatever the
// variables hold.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "scan/page_check.h"
#include "scan/proxy.h"

namespace {

// Header lines end with CR LF and nothing else ends a line; the head ends at its blank line.
void CheckHead(const std::string& head) {
  const std::size_t end = head.find("\r\n\r\n");
  if (end == std::string::npos || end + 4 != head.size()) std::abort();
  for (std::size_t i = 0; i < end; ++i) {
    if (head[i] == '\r' && head[i + 1] != '\n') std::abort();
    if (head[i] == '\n' && head[i - 1] != '\r') std::abort();
  }
}

std::string_view NextLine(std::string_view* input) {
  const std::size_t end = input->find('\n');
  const std::string_view line = input->substr(0, end);
  input->remove_prefix(end == std::string_view::npos ? input->size() : end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view http_proxy = NextLine(&input);
  const std::string_view https_proxy = NextLine(&input);
  const std::string_view no_proxy = NextLine(&input);
  const std::string_view page = NextLine(&input);
  const pw::ProxySettings settings(http_proxy, https_proxy, no_proxy);

  for (const std::string& url : {std::string("http://www.example.org/x"),
                                 std::string("https://[2001:db8::1]:8443/"), std::string(page)}) {
    pw::HttpAddress address;
    if (!pw::ParseHttpAddress(url, &address)) continue;
    const pw::ProxyServer* proxy = settings.ProxyFor(address);
    if (proxy == nullptr || !proxy->usable) continue;
    if (proxy->host.empty() || proxy->port < 1 || proxy->port > 65535) std::abort();
    CheckHead(pw::BuildRequest(address, proxy));
    CheckHead(pw::BuildConnectRequest(address, *proxy));
  }
  return 0;
}
