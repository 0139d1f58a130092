/*
 * Turns the proxy variables into rules and answers, for an address to fetch, which proxy applies,
 * if one does. ParseProxyServer reads one variable's value; the ProxySettings constructor does
 * that for both proxies and splits the bypass list into a flag, address ranges and names. ProxyFor
 * picks the proxy by scheme, then lets IsDirect match the host against those lists. The process
 * shares one instance, which SetProxySettings replaces under a mutex and CurrentProxySettings
 * hands out as shared ownership.
 */
#include "scan/proxy.h"

#include <cstdlib>
#include <mutex>

namespace pw {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Both sides of a name comparison go through here, so case and trailing dots make no difference:
// "Example.COM." becomes "example.com".
std::string LowerName(std::string_view name) {
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  std::string lower(name);
  for (char& c : lower) c = Lower(c);
  return lower;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The first of the two variables that is set and not empty.
std::string_view Variable(const char* lower, const char* upper) {
  for (const char* name : {lower, upper}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

bool IsLoopback(const platform::IpAddress& address) {
  if (!address.v6) return address.bytes[0] == 127;
  static const platform::IpAddress kLoopback6 = platform::LoopbackIp(true);
  if (address == kLoopback6) return true;
  // An IPv4 loopback address mapped into IPv6 (::ffff:127.x.y.z).
  for (int i = 0; i < 10; ++i) {
    if (address.bytes[i] != 0) return false;
  }
  return address.bytes[10] == 0xff && address.bytes[11] == 0xff && address.bytes[12] == 127;
}

// Compares the first `bits` bits, a byte at a time. For a prefix of 12 the first byte is compared
// whole and the second under the mask 0xf0; a prefix of 0 matches every address of the same
// family.
bool PrefixMatches(const platform::IpAddress& a, const platform::IpAddress& b, int bits) {
  if (a.v6 != b.v6) return false;
  for (int i = 0; bits > 0; ++i, bits -= 8) {
    const int mask = bits >= 8 ? 0xff : (0xff << (8 - bits)) & 0xff;
    if ((a.bytes[i] & mask) != (b.bytes[i] & mask)) return false;
  }
  return true;
}

// An entry of no_proxy that is an address: one with a colon (IPv6, perhaps in brackets),
// or digits and dots only.
bool ParseAddressEntry(std::string_view text, platform::IpAddress* address) {
  if (text.starts_with('[') && text.ends_with(']')) text = text.substr(1, text.size() - 2);
  const bool v6 = text.find(':') != std::string_view::npos;
  if (!v6 && text.find_first_not_of("0123456789.") != std::string_view::npos) return false;
  return platform::ParseIpAddress(std::string(text), address);
}

}  // namespace

bool ParseProxyServer(std::string_view text, ProxyServer* proxy) {
  text = Trimmed(text);
  if (text.empty()) return false;
  *proxy = ProxyServer{};
  if (const std::size_t scheme = text.find("://"); scheme != std::string_view::npos) {
    if (LowerName(text.substr(0, scheme)) != "http") return true;  // not one we speak
    text.remove_prefix(scheme + 3);
  }
  HttpAddress address;
  // A value that is set but cannot be parsed still returns true, with `usable` left false, so that
  // it is not mistaken for having no proxy.
  if (!ParseHttpAddress("http://" + std::string(text), &address)) return true;
  // The port as written, or the proxies' customary one.
  std::string_view host_port = text.substr(0, text.find_first_of("/?#"));
  host_port.remove_prefix(host_port.rfind('@') + 1);  // npos + 1 is 0
  std::string_view port_text;
  // The colons inside a bracketed IPv6 address are not port separators: "[::1]:3128" yields
  // "3128", and "[::1]" yields no port.
  if (host_port.starts_with('[')) {
    const std::size_t close = host_port.find("]:");
    if (close != std::string_view::npos) port_text = host_port.substr(close + 2);
  } else if (const std::size_t colon = host_port.find(':'); colon != std::string_view::npos) {
    port_text = host_port.substr(colon + 1);
  }
  proxy->usable = true;
  proxy->host = address.host;
  // `port_text` only tells whether a port was written; the number is the parser's. "proxy:80"
  // keeps 80, while "proxy" gets 1080.
  proxy->port = port_text.empty() ? 1080 : address.port;
  proxy->has_credentials = address.has_credentials;
  proxy->user = address.user;
  proxy->password = address.password;
  return true;
}

ProxySettings::ProxySettings(std::string_view http_proxy, std::string_view https_proxy,
                             std::string_view no_proxy) {
  has_http_ = ParseProxyServer(http_proxy, &http_);
  has_https_ = ParseProxyServer(https_proxy, &https_);
  std::size_t start = 0;
  while (start < no_proxy.size()) {
    std::size_t end = start;
    while (end < no_proxy.size() && no_proxy[end] != ',' && !IsBlank(no_proxy[end])) ++end;
    std::string_view entry = no_proxy.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") {
      bypass_all_ = true;
      continue;
    }
    Range range;
    const std::size_t slash = entry.find('/');
    if (ParseAddressEntry(entry.substr(0, slash), &range.address)) {
      const int bits = range.address.v6 ? 128 : 32;
      range.prefix = bits;
      if (slash != std::string_view::npos) {
        const std::string_view length = entry.substr(slash + 1);
        if (length.empty() || length.size() > 3 ||
            length.find_first_not_of("0123456789") != std::string_view::npos) {
          continue;
        }
        range.prefix = std::atoi(std::string(length).c_str());
        if (range.prefix > bits) continue;
      }
      bypass_ranges_.push_back(range);
      continue;
    }
    // A name: "*.example.com", ".example.com" and "example.com" alike; a port is ignored.
    if (entry.starts_with("*.")) entry.remove_prefix(2);
    while (entry.starts_with('.')) entry.remove_prefix(1);
    entry = entry.substr(0, entry.find(':'));
    const std::string name = LowerName(entry);
    if (!name.empty()) bypass_names_.push_back(name);
  }
}

ProxySettings ProxySettings::FromEnvironment() {
  return ProxySettings(Variable("http_proxy", "HTTP_PROXY"), Variable("https_proxy", "HTTPS_PROXY"),
                       Variable("no_proxy", "NO_PROXY"));
}

// The result points into this object and is valid only while it lives. It can be a proxy with
// `usable` false, which is not the same as null.
const ProxyServer* ProxySettings::ProxyFor(const HttpAddress& address) const {
  const bool has = address.tls ? has_https_ : has_http_;
  if (!has || IsDirect(address.host)) return nullptr;
  return address.tls ? &https_ : &http_;
}

bool ProxySettings::IsDirect(std::string_view host) const {
  if (bypass_all_) return true;
  platform::IpAddress ip;
  // An address is tested against the ranges alone and a name against the names alone; nothing is
  // resolved here.
  if (platform::ParseIpAddress(std::string(host), &ip)) {
    if (IsLoopback(ip)) return true;
    for (const Range& range : bypass_ranges_) {
      if (PrefixMatches(ip, range.address, range.prefix)) return true;
    }
    return false;
  }
  const std::string name = LowerName(host);
  if (name == "localhost" || name.ends_with(".localhost")) return true;
  for (const std::string& bypass : bypass_names_) {
    if (name == bypass) return true;
    if (name.size() > bypass.size() && name.ends_with(bypass) &&
        name[name.size() - bypass.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

namespace {

std::mutex settings_mutex;
// Guarded by settings_mutex.
std::shared_ptr<const ProxySettings> settings = std::make_shared<const ProxySettings>();

}  // namespace

void SetProxySettings(ProxySettings value) {
  // Made before the lock is taken, so the allocation happens outside it. Holders of the earlier
  // settings keep them alive through their own shared_ptr.
  auto made = std::make_shared<const ProxySettings>(std::move(value));
  std::lock_guard lock(settings_mutex);
  settings = std::move(made);
}

std::shared_ptr<const ProxySettings> CurrentProxySettings() {
  std::lock_guard lock(settings_mutex);
  return settings;
}

}  // namespace pw
