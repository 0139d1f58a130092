#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net.h"
#include "scan/http_address.h"

namespace pw {

// An HTTP proxy: "http://[user:password@]host[:port][/]" or "host[:port]", as the proxy
// variables hold it; the port defaults to 1080. A proxy of another scheme (socks5://,
// https://) is kept as one that cannot be used, so that checks fail rather than go around
// it.
struct ProxyServer {
  bool usable = false;
  std::string host;  // a name, or an address (IPv6 without brackets)
  int port = 1080;
  bool has_credentials = false;
  std::string user;  // percent-decoded; sent as Basic proxy authorization, never shown
  std::string password;
};

// Which fetches go through which proxy: http pages through `http_proxy`, https pages through
// `https_proxy` (the lower-case names first, then HTTP_PROXY and HTTPS_PROXY), except the
// hosts that `no_proxy` (or NO_PROXY) names: a comma- or blank-separated list of host names
// (each also for the names below it: "example.com" and ".example.com" both cover
// "www.example.com"), IP addresses, address ranges ("10.0.0.0/8") and "*" for every host.
// Hosts on this computer (localhost, 127.0.0.0/8, ::1) are always reached directly: a proxy
// would reach its own. Read-only once made; any thread.
class ProxySettings {
 public:
  ProxySettings() = default;  // no proxy
  // The variables' values as they are; an empty one counts as unset.
  ProxySettings(std::string_view http_proxy, std::string_view https_proxy,
                std::string_view no_proxy);
  // From this process's environment.
  static ProxySettings FromEnvironment();

  // The proxy for a fetch of `address`, or null for a direct connection.
  const ProxyServer* ProxyFor(const HttpAddress& address) const;
  // True when `host` (a name or an address, IPv6 without brackets) is to be reached directly.
  bool IsDirect(std::string_view host) const;

 private:
  struct Range {
    platform::IpAddress address;
    int prefix = 0;  // bits that must match
  };
  bool has_http_ = false;
  bool has_https_ = false;
  ProxyServer http_;
  ProxyServer https_;
  bool bypass_all_ = false;
  std::vector<std::string> bypass_names_;  // lower case, without a leading or trailing dot
  std::vector<Range> bypass_ranges_;
};

// Parses one proxy variable's value. False when there is none (the text is empty).
bool ParseProxyServer(std::string_view text, ProxyServer* proxy);

// The proxy settings of the checks, for the whole process: the programs set them at their
// start (from the environment), before the first check; until then no proxy is used. Any
// thread; a check keeps the settings it started with.
void SetProxySettings(ProxySettings value);
std::shared_ptr<const ProxySettings> CurrentProxySettings();

}  // namespace pw
