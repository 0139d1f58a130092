#pragma once

#include <string>
#include <string_view>

namespace pw {

// Where one fetch goes, taken from an "http://" or "https://" URL (the scheme in any case):
//   scheme "://" [user [":" password] "@"] host [":" port] [path] ["?" query] ["#" fragment]
// The host is a name, a dotted IPv4 address or an IPv6 address in brackets ("[::1]"); a name
// in another script is given in its ASCII form (IDNA). The port is digits only, 1 to 65535,
// and defaults to the scheme's (80 or 443). The fragment is the browser's and never sent.
struct HttpAddress {
  std::string host;  // for the lookup, the connect and the certificate; IPv6 without brackets
  int port = 80;
  std::string path = "/";  // with the query, as the URL has it
  bool tls = false;        // "https://": the connection is a TLS session with the host
  // The user name and password before the host, percent-decoded; sent as Basic
  // authorization. Never shown: see UrlForDisplay.
  bool has_credentials = false;
  std::string user{};
  std::string password{};
};

// False for any URL that cannot be checked: another scheme, no host or a host that is no
// name or address, a port that is not digits or out of range.
bool ParseHttpAddress(std::string_view url, HttpAddress* address);

// The host as a Host line or an absolute URL carries it: an IPv6 address in brackets, and
// the port when it is not the scheme's (or always, with `always_port`).
std::string HostAndPort(const HttpAddress& address, bool always_port = false);

// `path` with every byte below 0x21, 0x7F and every byte above it as "%XX".
std::string EncodeRequestTarget(std::string_view path);

// "user:password" as the value of a Basic authorization line: "Basic dXNlcjpwYXNzd29yZA==".
std::string BasicCredentials(std::string_view user, std::string_view password);

// The rule for an address that a person typed or pasted: "http://" or "https://" (letters
// in any case) is kept, another scheme ("ftp://", "mailto:", "javascript:") is refused, and
// an address without one gets "http://" in front; a host name with a port
// ("example.com:8080/path") names no scheme. False, with `url` unchanged, when refused.
bool CompleteWebUrl(std::string* url);

// A URL as it may be shown or printed: a password before the host ("http://user:secret@h/")
// is replaced by "***" ("http://user:***@h/"); any other text comes back as it is.
std::string UrlForDisplay(std::string_view url);

}  // namespace pw
