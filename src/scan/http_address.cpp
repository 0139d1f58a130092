/*
 * Splits web URLs into the parts a fetch needs and builds text back from them for requests and for
 * display. ParseHttpAddress peels a URL from the outside in: scheme, fragment, path with query,
 * user information, and last the host and port, which ParseHostAndPort checks. Each cut narrows
 * what the next search sees, so the order decides which host is reached. HostAndPort,
 * EncodeRequestTarget and BasicCredentials turn such parts into request text, while CompleteWebUrl
 * and UrlForDisplay work on the whole URL text. Nothing is shared between calls.
 */
#include "scan/http_address.h"

#include <cstdint>

#include "platform/name_lookup.h"
#include "platform/net.h"
#include "platform/text.h"
#include "scan/url_reference.h"

namespace pw {
namespace {

constexpr std::string_view kHttpScheme = "http://";
constexpr std::string_view kHttpsScheme = "https://";
constexpr int kHttpPort = 80;
constexpr int kHttpsPort = 443;

using platform::StartsWithNoCase;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" sequences decoded; a "%" that starts none stays as it is.
std::string PercentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The low digit is read only after a valid high one, and the bounds test covers both. A "%"
    // that fails is copied alone and the scan goes on with the next character, so "%%41" becomes
    // "%A".
    const int high = text[i] == '%' && i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
    const int low = high >= 0 ? HexValue(text[i + 2]) : -1;
    if (low >= 0) {
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// A port: one digit or more, 1 to 65535.
bool ParsePort(std::string_view text, int* port) {
  // Five digits at most keep the value at or below 99999, so the sum cannot overflow; it also
  // refuses "000080". On failure the caller's port stays as it was.
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return false;
  *port = value;
  return true;
}

// A host name as DNS has it: letters, digits, "-", "_" and dots (IPv4 addresses in every
// form inet_addr reads are such names too). Nothing that could end a header line early.
bool IsHostName(std::string_view host) {
  if (host.empty()) return false;
  for (const char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool HasNonAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// The host of an authority without its user information: a bracketed IPv6 address, or a
// name or IPv4 address, then an optional port.
bool ParseHostAndPort(std::string_view authority, HttpAddress* address) {
  std::string_view port_text;
  bool has_port = false;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    const std::string literal(authority.substr(1, close - 1));
    // Hex digits, colons and the dots of an embedded IPv4 address only: the text goes into
    // the Host line as it is.
    if (literal.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) return false;
    platform::IpAddress ip;
    // The characters allowed above could still form a plain IPv4 address or no address at all;
    // brackets are accepted only around IPv6.
    if (!platform::ParseIpAddress(literal, &ip) || !ip.v6) return false;
    address->host = literal;
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      has_port = true;
      port_text = rest.substr(1);
    }
  } else {
    // The first colon ends the name, so an IPv6 address without brackets fails: "::1" leaves an
    // empty host.
    const std::size_t colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      has_port = true;
      port_text = authority.substr(colon + 1);
    }
    if (HasNonAscii(host)) {
      std::string ascii;
      // The converted name is checked as well, since it is the text that is stored and later
      // written into requests.
      if (!platform::HostNameToAscii(host, &ascii) || !IsHostName(ascii)) return false;
      address->host = ascii;
    } else {
      if (!IsHostName(host)) return false;
      address->host = std::string(host);
    }
  }
  // "host:" with no digits is the default port, as in a browser.
  if (has_port && !port_text.empty() && !ParsePort(port_text, &address->port)) return false;
  // With no port given, address->port still holds the scheme's default, which the caller must set
  // beforehand.
  return true;
}

}  // namespace

bool ParseHttpAddress(std::string_view url, HttpAddress* address) {
  const bool tls = StartsWithNoCase(url, kHttpsScheme);
  if (!tls && !StartsWithNoCase(url, kHttpScheme)) return false;
  std::string_view rest = url.substr(tls ? kHttpsScheme.size() : kHttpScheme.size());
  *address = HttpAddress{};
  address->tls = tls;
  address->port = tls ? kHttpsPort : kHttpPort;
  rest = rest.substr(0, rest.find('#'));
  const std::size_t authority_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authority_end);
  if (authority_end != std::string_view::npos) {
    address->path = std::string(rest.substr(authority_end));
    if (address->path.front() == '?') address->path.insert(0, "/");
  }
  // The host is what follows the last "@": "http://127.0.0.1:1@evil.test/" goes to evil.test.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t colon = userinfo.find(':');
    address->has_credentials = true;
    // The split at the first colon comes before decoding, so an encoded colon stays in the user
    // name: "a%3Ab:c" gives user "a:b" and password "c".
    address->user = PercentDecoded(userinfo.substr(0, colon));
    if (colon != std::string_view::npos)
      address->password = PercentDecoded(userinfo.substr(colon + 1));
    authority = authority.substr(at + 1);
  }
  return ParseHostAndPort(authority, address);
}

std::string HostAndPort(const HttpAddress& address, bool always_port) {
  std::string text =
      address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
  const int default_port = address.tls ? kHttpsPort : kHttpPort;
  if (always_port || address.port != default_port) text += ":" + std::to_string(address.port);
  return text;
}

std::string EncodeRequestTarget(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string target;
  target.reserve(path.size());
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    // "%" passes through, so escapes already in the URL are not encoded twice. A space becomes
    // "%20" and the byte 0xE9 becomes "%E9".
    if (byte > 0x20 && byte < 0x7f) {
      target.push_back(c);
    } else {
      target.push_back('%');
      target.push_back(kHex[byte >> 4]);
      target.push_back(kHex[byte & 0xf]);
    }
  }
  return target;
}

std::string BasicCredentials(std::string_view user, std::string_view password) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string plain = std::string(user) + ":" + std::string(password);
  std::string out = "Basic ";
  for (std::size_t i = 0; i < plain.size(); i += 3) {
    const std::size_t left = plain.size() - i;
    // Three bytes make 24 bits, read out as four 6-bit indexes: "a:b" gives 24, 19, 41, 34, hence
    // "YTpi". The unsigned casts keep bytes from 0x80 up from spreading their sign bit over the
    // group.
    std::uint32_t group = static_cast<std::uint8_t>(plain[i]) << 16;
    if (left > 1) group |= static_cast<std::uint8_t>(plain[i + 1]) << 8;
    if (left > 2) group |= static_cast<std::uint8_t>(plain[i + 2]);
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    // A missing second or third byte leaves zero bits in the group and is marked by "=": a lone
    // ":" gives "Og==".
    out.push_back(left > 1 ? kAlphabet[(group >> 6) & 63] : '=');
    out.push_back(left > 2 ? kAlphabet[group & 63] : '=');
  }
  return out;
}

bool CompleteWebUrl(std::string* url) {
  if (StartsWithNoCase(*url, kHttpScheme) || StartsWithNoCase(*url, kHttpsScheme)) return true;
  if (url->find("://") != std::string::npos) return false;
  // "javascript:...", "mailto:..." and the like are no host names; "host:8080/" is one.
  if (NamesOtherScheme(*url)) return false;
  url->insert(0, "http://");
  return true;
}

std::string UrlForDisplay(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t start = scheme_end + 3;
  // An "@" in the path, query or fragment must not count as the end of a password. Without such an
  // end the count is huge, and substr cuts it to the text's length.
  const std::size_t authority_end = url.find_first_of("/?#", start);
  const std::string_view authority = url.substr(start, authority_end - start);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const std::size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string shown(url.substr(0, start + colon + 1));
  shown += "***";
  shown.append(url.substr(start + at));
  return shown;
}

}  // namespace pw
