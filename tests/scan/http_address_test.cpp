#include "scan/http_address.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "scan/page_check.h"

namespace pw {
namespace {

TEST(HttpAddress, ParsesHostPortAndPath) {
  const struct {
    std::string url;
    bool ok;
    const char* host;
    int port;
    const char* path;
  } cases[] = {
      {"http://h:81/a/b?x", true, "h", 81, "/a/b?x"},
      {"http://h", true, "h", 80, "/"},
      {"HTTP://Host/", true, "Host", 80, "/"},
      {"http://h:/x", true, "h", 80, "/x"},  // no digits: the default port
      {"http://h/p:81", true, "h", 80, "/p:81"},
      {"http://h?q=/x", true, "h", 80, "/?q=/x"},
      {"http://h:81#top", true, "h", 81, "/"},
      {"http://h/a?b#c/d", true, "h", 80, "/a?b"},
      {"http://127.1:8080/", true, "127.1", 8080, "/"},
      {"http://my_host.example./", true, "my_host.example.", 80, "/"},
      // IPv6 literals: the brackets go, the port follows them.
      {"http://[::1]:8080/path", true, "::1", 8080, "/path"},
      {"http://[2001:DB8::7]/", true, "2001:DB8::7", 80, "/"},
      {"https://[::ffff:127.0.0.1]", true, "::ffff:127.0.0.1", 443, "/"},
      {"http://[::1]x/", false, "", 0, ""},
      {"http://[::1/", false, "", 0, ""},
      {"http://[127.0.0.1]/", false, "", 0, ""},
      {"http://[fe80::1%25eth0]/", false, "", 0, ""},
      {std::string("http://[::1\0\r\nX: y]/", 17), false, "", 0, ""},
      {"http://::1/", false, "", 0, ""},
      // A port is digits only, and within 16 bits: never read as some other port.
      {"http://h:18080abc/", false, "", 0, ""},
      {"http://h:8x0/", false, "", 0, ""},
      {"http://h:99999/", false, "", 0, ""},
      {"http://h:65536/", false, "", 0, ""},
      {"http://h:0/", false, "", 0, ""},
      {"http://h:+80/", false, "", 0, ""},
      {"http://h:65535/", true, "h", 65535, "/"},
      // The host follows the last "@".
      {"http://127.0.0.1:1@evil.test/", true, "evil.test", 80, "/"},
      {"http://a@b@c:81/x@y", true, "c", 81, "/x@y"},
      {"http://user:pw@/", false, "", 0, ""},
      // Names in other scripts in their ASCII form.
      {"http://B\u00fccher.example/", true, "xn--bcher-kva.example", 80, "/"},
      {"http://\xe4\xbe\x8b\xe3\x81\x88.test:81/", true, "xn--r8jz45g.test", 81, "/"},
      {"http://b\xfc\x63her.example/", false, "", 0, ""},  // Latin-1, not UTF-8
      // Nothing that is no host name: blanks, controls, quotes, brackets.
      {"http:///x", false, "", 0, ""},
      {"http://h\r\nX: y/", false, "", 0, ""},
      {"http://h x/", false, "", 0, ""},
      {"http://h\"<x>/", false, "", 0, ""},
      {"ftp://h/", false, "", 0, ""},
      {"h/", false, "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    HttpAddress address;
    ASSERT_EQ(ParseHttpAddress(c.url, &address), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
    EXPECT_EQ(address.path, c.path);
  }
}

TEST(HttpAddress, HttpsTakesItsOwnDefaultPort) {
  const struct {
    const char* url;
    bool ok;
    int port;
    bool tls;
    const char* host_line;  // of the request built from the address
  } cases[] = {
      {"https://h/x", true, 443, true, "Host: h\r\n"},
      {"HTTPS://h", true, 443, true, "Host: h\r\n"},
      {"hTtPs://h:8443/", true, 8443, true, "Host: h:8443\r\n"},
      {"https://h:80/", true, 80, true, "Host: h:80\r\n"},
      {"http://h:443/", true, 443, false, "Host: h:443\r\n"},
      {"http://h/", true, 80, false, "Host: h\r\n"},
      {"https:/h", false, 0, false, ""},
      {"httpss://h", false, 0, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    HttpAddress address;
    ASSERT_EQ(ParseHttpAddress(c.url, &address), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(address.host, "h");
    EXPECT_EQ(address.port, c.port);
    EXPECT_EQ(address.tls, c.tls);
    EXPECT_THAT(BuildRequest(address), ::testing::HasSubstr(std::string("\r\n") + c.host_line));
  }
}

TEST(HttpAddress, HostLineOfAnIPv6Address) {
  const struct {
    const char* url;
    const char* host_and_port;
  } cases[] = {
      {"http://[::1]:8080/", "[::1]:8080"},
      {"http://[::1]/", "[::1]"},
      {"https://[::1]:443/", "[::1]"},
      {"http://user:pw@h:81/", "h:81"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    HttpAddress address;
    ASSERT_TRUE(ParseHttpAddress(c.url, &address));
    EXPECT_EQ(HostAndPort(address), c.host_and_port);
  }
}

TEST(HttpAddress, CredentialsBecomeBasicAuthorization) {
  const struct {
    const char* url;
    const char* authorization;  // nullptr: no line
  } cases[] = {
      {"http://user:password@h/", "Authorization: Basic dXNlcjpwYXNzd29yZA==\r\n"},
      {"http://Aladdin:open%20sesame@h/", "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"},
      {"http://user@h/", "Authorization: Basic dXNlcjo=\r\n"},
      {"http://u%3Ax:p%40ss%zz@h/", "Authorization: Basic dTp4OnBAc3Mleno=\r\n"},
      {"http://h/", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    HttpAddress address;
    ASSERT_TRUE(ParseHttpAddress(c.url, &address));
    const std::string request = BuildRequest(address);
    EXPECT_THAT(request, ::testing::StartsWith("GET / HTTP/1.0\r\nHost: h\r\n"));
    if (c.authorization != nullptr) {
      EXPECT_THAT(request, ::testing::HasSubstr(std::string("\r\nHost: h\r\n") + c.authorization +
                                                "User-Agent: "));
    } else {
      EXPECT_THAT(request, ::testing::Not(::testing::HasSubstr("Authorization")));
    }
  }
  EXPECT_EQ(BasicCredentials("", ""), "Basic Og==");
  EXPECT_EQ(BasicCredentials("ab", "c"), "Basic YWI6Yw==");
}

TEST(HttpAddress, PasswordsAreNeverShown) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"http://user:secret@h/p", "http://user:***@h/p"},
      {"https://user:s@cr:et@h:81/?q=a:b@c", "https://user:***@h:81/?q=a:b@c"},
      {"http://user@h/", "http://user@h/"},
      {"http://h/a:b@c", "http://h/a:b@c"},
      {"ftp://u:p@files/", "ftp://u:***@files/"},
      {"no scheme at all", "no scheme at all"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(UrlForDisplay(c.url), c.shown);
  }
}

TEST(HttpAddress, RequestTargetIsPercentEncoded) {
  const struct {
    const char* path;
    const char* target;
  } cases[] = {
      {"/caf\xc3\xa9", "/caf%C3%A9"},
      {"/a\tb\x7f\x01\xff", "/a%09b%7F%01%FF"},
      {"/a b\r\nX", "/a%20b%0D%0AX"},
      {"/a%20b?x=1&y=~!*'()", "/a%20b?x=1&y=~!*'()"},  // what is already plain stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(EncodeRequestTarget(c.path), c.target);
  }
}

}  // namespace
}  // namespace pw
