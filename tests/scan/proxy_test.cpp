#include "scan/proxy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/clock.h"
#include "scan/line_connection.h"
#include "scan/page_check.h"
#include "support/scan_helpers.h"
#include "support/test_dns_server.h"
#include "support/test_http_server.h"
#include "support/test_proxy.h"
#include "support/test_tls.h"

namespace pw {
namespace {

using test::Check;
using namespace std::chrono_literals;
using test::TestHttpServer;
using test::TestProxy;
using test::TestTls;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

HttpAddress Address(const std::string& url) {
  HttpAddress address;
  EXPECT_TRUE(ParseHttpAddress(url, &address)) << url;
  return address;
}

TEST(ProxySettings, ProxyVariables) {
  const struct {
    const char* text;
    bool set;
    bool usable;
    const char* host;
    int port;
    const char* user;
    const char* password;
  } cases[] = {
      {"http://proxy.example:3128", true, true, "proxy.example", 3128, "", ""},
      {"http://proxy.example:3128/", true, true, "proxy.example", 3128, "", ""},
      {"HTTP://proxy.example", true, true, "proxy.example", 1080, "", ""},
      {"proxy.example:8080", true, true, "proxy.example", 8080, "", ""},
      {"  proxy.example  ", true, true, "proxy.example", 1080, "", ""},
      {"http://[::1]:3128", true, true, "::1", 3128, "", ""},
      {"http://[::1]", true, true, "::1", 1080, "", ""},
      {"http://me:s%40cret@proxy.example:3128", true, true, "proxy.example", 3128, "me", "s@cret"},
      {"socks5://proxy.example:1080", true, false, "", 1080, "", ""},
      {"https://proxy.example:443", true, false, "", 1080, "", ""},
      {"http://proxy.example:31x8", true, false, "", 1080, "", ""},
      {"http://", true, false, "", 1080, "", ""},
      {"", false, false, "", 1080, "", ""},
      {"   ", false, false, "", 1080, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ProxyServer proxy;
    EXPECT_EQ(ParseProxyServer(c.text, &proxy), c.set);
    if (!c.set) continue;
    EXPECT_EQ(proxy.usable, c.usable);
    EXPECT_EQ(proxy.host, c.host);
    EXPECT_EQ(proxy.port, c.port);
    EXPECT_EQ(proxy.has_credentials, *c.user != '\0');
    EXPECT_EQ(proxy.user, c.user);
    EXPECT_EQ(proxy.password, c.password);
  }
}

TEST(ProxySettings, WhichFetchesGoThroughWhichProxy) {
  const ProxySettings settings(
      "http://plain-proxy:3128", "http://tls-proxy:3129",
      "intranet.example, .corp.example,*.dev.example "
      "10.0.0.0/8,192.168.1.7 [fd00::1] 2001:db8::/32, ignored.example:81");
  const struct {
    const char* url;
    const char* proxy;  // nullptr: direct
  } cases[] = {
      {"http://www.example.org/", "plain-proxy"},
      {"https://www.example.org/", "tls-proxy"},
      {"http://intranet.example/", nullptr},
      {"http://wiki.intranet.example/", nullptr},
      {"http://INTRANET.EXAMPLE./", nullptr},
      {"http://notintranet.example/", "plain-proxy"},
      {"http://corp.example/", nullptr},
      {"http://a.b.corp.example/", nullptr},
      {"http://dev.example/", nullptr},
      {"http://ignored.example/", nullptr},
      {"http://10.1.2.3/", nullptr},
      {"http://11.1.2.3/", "plain-proxy"},
      {"http://192.168.1.7:8080/", nullptr},
      {"http://192.168.1.8/", "plain-proxy"},
      {"http://[fd00::1]/", nullptr},
      {"http://[2001:db8:5::1]/", nullptr},
      {"http://[2001:db9::1]/", "plain-proxy"},
      // This computer's own hosts are never asked of a proxy, which would reach its own.
      {"http://localhost:8080/", nullptr},
      {"http://app.localhost/", nullptr},
      {"https://127.0.0.1/", nullptr},
      {"http://127.1.2.3/", nullptr},
      {"http://[::1]/", nullptr},
      {"http://[::ffff:127.0.0.1]/", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const ProxyServer* proxy = settings.ProxyFor(Address(c.url));
    if (c.proxy == nullptr) {
      EXPECT_EQ(proxy, nullptr);
    } else {
      ASSERT_NE(proxy, nullptr);
      EXPECT_EQ(proxy->host, c.proxy);
    }
  }
  // Only the scheme's own variable counts; "*" sends everything direct.
  EXPECT_EQ(ProxySettings("http://p:1", "", "").ProxyFor(Address("https://x/")), nullptr);
  EXPECT_EQ(ProxySettings("", "http://p:1", "").ProxyFor(Address("http://x/")), nullptr);
  EXPECT_EQ(ProxySettings("http://p:1", "http://p:1", "*").ProxyFor(Address("http://x/")), nullptr);
}

TEST(ProxySettings, RequestsForAProxy) {
  ProxyServer proxy;
  ASSERT_TRUE(ParseProxyServer("http://me:pw@proxy:3128", &proxy));
  EXPECT_EQ(BuildRequest(Address("http://user:secret@h:81/a b?q"), &proxy),
            "GET http://h:81/a%20b?q HTTP/1.0\r\nHost: h:81\r\n"
            "Proxy-Authorization: Basic bWU6cHc=\r\n"
            "Authorization: Basic dXNlcjpzZWNyZXQ=\r\n"
            "User-Agent: Morvane Vigilon\r\nAccept: */*\r\n\r\n");
  EXPECT_EQ(BuildConnectRequest(Address("https://[2001:db8::1]/x"), proxy),
            "CONNECT [2001:db8::1]:443 HTTP/1.1\r\nHost: [2001:db8::1]:443\r\n"
            "Proxy-Authorization: Basic bWU6cHc=\r\nUser-Agent: Morvane Vigilon\r\n\r\n");
  ProxyServer plain;
  ASSERT_TRUE(ParseProxyServer("proxy:3128", &plain));
  EXPECT_EQ(BuildConnectRequest(Address("https://h/"), plain),
            "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\nUser-Agent: Morvane Vigilon\r\n\r\n");
}

// Checks through a real proxy on loopback. The pages' hosts are names that no one looks up
// here: the proxy reaches every host on this computer.
class ProxyCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestTls::Get().ok());
    platform::SetNowForTesting(1000);
  }
  void TearDown() override {
    SetProxySettings(ProxySettings());
    platform::SetNowForTesting(std::nullopt);
  }

  TestProxy proxy_;
  TestHttpServer server_;
};

TEST_F(ProxyCheckTest, HttpPagesGoThroughTheProxyWithTheWholeUrl) {
  proxy_.RequireCredentials("me", "pw");
  SetProxySettings(ProxySettings(proxy_.Url("me:pw"), "", ""));
  server_.SetResponse("/p", "HTTP/1.0 200 OK\r\n\r\nthrough the proxy\r\n");
  const std::string host = "pages.test:" + std::to_string(server_.port());
  PageRecord page;
  page.url = "http://" + host + "/p";
  EXPECT_TRUE(Check(page));
  EXPECT_EQ(page.header, "HTTP/1.0 200 OK\r\n");
  EXPECT_EQ(page.unavailable_reason, UnavailableReason::kNone);
  EXPECT_THAT(proxy_.Requests(), ElementsAre("GET http://" + host + "/p HTTP/1.0\r\nHost: " + host +
                                             "\r\nProxy-Authorization: Basic bWU6cHc=\r\n"
                                             "User-Agent: Morvane Vigilon\r\nAccept: */*\r\n\r\n"));
  // The proxy's password stays with the proxy.
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_THAT(server_.Requests()[0], StartsWith("GET /p HTTP/1.0\r\nHost: " + host + "\r\n"));
  EXPECT_THAT(server_.Requests()[0], Not(HasSubstr("Proxy-Authorization")));

  // Addresses of this computer are reached directly.
  PageRecord local;
  local.url = server_.Url("/p");
  EXPECT_TRUE(Check(local));
  EXPECT_EQ(proxy_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests().size(), 2u);
}

TEST_F(ProxyCheckTest, HttpsPagesGoThroughATunnelVerifiedEndToEnd) {
  ASSERT_TRUE(
      server_.EnableTls(TestTls::Get().other_name().cert_pem, TestTls::Get().other_name().key_pem));
  server_.SetResponse("/p", "HTTP/1.0 200 OK\r\n\r\nsecret page\r\n");
  SetProxySettings(ProxySettings("", proxy_.Url(), ""));
  const std::string port = std::to_string(server_.port());
  const struct {
    std::string host;
    UnavailableReason reason;
  } cases[] = {
      {"other.example", UnavailableReason::kNone},  // the certificate's name
      {"wrong.example", UnavailableReason::kCertificateWrongHost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    PageRecord page;
    page.url = "https://" + c.host + ":" + port + "/p";
    EXPECT_TRUE(Check(page));
    EXPECT_EQ(page.unavailable_reason, c.reason);
    EXPECT_THAT(proxy_.Requests().back(),
                StartsWith("CONNECT " + c.host + ":" + port + " HTTP/1.1\r\nHost: " + c.host + ":" +
                           port + "\r\n"));
  }
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_THAT(server_.Requests()[0],
              StartsWith("GET /p HTTP/1.0\r\nHost: other.example:" + port + "\r\n"));
}

TEST_F(ProxyCheckTest, AProxyThatRefusesOrFailsIsTheReason) {
  server_.SetResponse("/p", "HTTP/1.0 200 OK\r\n\r\n");
  proxy_.RefuseTunnels("HTTP/1.1 403 Forbidden");
  const std::string refusing = "http://127.0.0.1:" + std::to_string(TestHttpServer::UnusedPort());
  const std::string page_host = "pages.test:" + std::to_string(server_.port());
  const struct {
    std::string http_proxy;
    std::string https_proxy;
    std::string url;
    UnavailableReason reason;
  } cases[] = {
      {refusing, "", "http://" + page_host + "/p", UnavailableReason::kProxyRefused},
      {"", proxy_.Url(), "https://" + page_host + "/p", UnavailableReason::kProxyFailed},
      {"socks5://127.0.0.1:1080", "", "http://" + page_host + "/p",
       UnavailableReason::kProxyUnusable},
      {"http://missing-proxy.test:3128", "", "http://" + page_host + "/p",
       UnavailableReason::kProxyNameNotFound},
  };
  test::TestDnsServer dns;  // knows no name
  LineConnection::SetNameServersForTesting(dns.Address());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    SetProxySettings(ProxySettings(c.http_proxy, c.https_proxy, ""));
    PageRecord page;
    page.url = c.url;
    page.header = "old\r\n";
    EXPECT_TRUE(Check(page));
    EXPECT_EQ(page.header, "");
    EXPECT_EQ(page.unavailable_reason, c.reason);
  }
  LineConnection::SetNameServersForTesting("");
  EXPECT_TRUE(server_.Requests().empty());
}

}  // namespace
}  // namespace pw
