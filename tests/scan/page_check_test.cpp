/*
 * Runs single page checks against local HTTP test servers and compares the stored record, the
 * requests received and any text kept with exact expected values. Most tests go through Check; a
 * few call CheckPage and StoreResults themselves, in that order, so that they can change or cancel
 * something between the fetch and the storing of its result. Fields are often planted with odd
 * values such as "kept", "sig" or 5 beforehand, so that a field left alone can be told from one
 * written again. The clock, the connection timeouts, the check limits and the name servers are
 * settings outside the fixture, so a test that changes one sets it again before it ends.
 */
#include "scan/page_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "platform/clock.h"
#include "platform/net.h"
#include "scan/line_connection.h"
#include "scan/scan_internal.h"
#include "support/scan_helpers.h"
#include "support/test_dns_server.h"
#include "support/test_http_server.h"

namespace pw {
namespace {

using test::Check;
using test::TestHttpServer;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

// Compared as text with the signature a check stores, so the blanks and the spelling matter, not
// the moment it names.
constexpr const char* kStamp = "Tue, 14 Nov 1995 10:00:00 GMT";

// Each test gets a new fixture, and so its own server, empty request list and blank page record.
class PageCheckTest : public ::testing::Test {
 protected:
  // A time a check writes comes out as exactly 1000, which tells it from the 0 of a fresh record
  // and from planted values such as 5 or 7.
  void SetUp() override { platform::SetNowForTesting(1000); }
  // Runs even when a failed ASSERT has left the test body early, so a fixed clock cannot leak into
  // the next test.
  void TearDown() override { platform::SetNowForTesting(std::nullopt); }

  // A page whose server answers `bytes` at /p.
  PageRecord& PageAnswering(const std::string& bytes) {
    // Hands out the one shared record: a second call in a test replaces the response and the URL
    // but keeps all other fields as the last check left them.
    server_.SetResponse("/p", bytes);
    page_.url = server_.Url("/p");
    return page_;
  }
  // Uses a new record for each call, so no earlier signature can influence the result, and a path
  // of its own, so the answer set for /p stays. Each call adds its request to the server's list.
  std::string SignatureOf(const std::string& bytes) {
    PageRecord page;
    server_.SetResponse("/sig", bytes);
    page.url = server_.Url("/sig");
    Check(page);
    return page.signature;
  }

  // Checks `page`, which answers at /p, holding the response until `meanwhile` has changed
  // the page under its lock, as the user may while a check runs. StoreResults' result.
  bool CheckChangedMeanwhile(PageRecord& page, const std::function<void(PageRecord&)>& meanwhile) {
    // The hold is set for /p alone, so a page with another path would never be held and the wait
    // below would fail.
    server_.SetMode("/p", TestHttpServer::Mode::kHold);
    ScanContext context;
    context.page = &page;
    std::unique_ptr<PageRecord> work;
    // The worker writes `work` and this thread reads it only after join(), which orders the two,
    // so it needs no lock.
    std::thread worker([&] { work = CheckPage(context); });
    // Once the request is held, the check is certainly in the middle of its fetch. A failed wait
    // must not leave the function here: destroying a thread that has not been joined ends the
    // program.
    EXPECT_TRUE(server_.WaitForHeld(1, 10s));
    {
      // The inner block gives the lock up before the response is released and the worker joined,
      // so a worker that needs the lock to finish cannot block the join.
      PageLock lock(page.mutex());
      meanwhile(page);
    }
    server_.ReleaseHeld();
    worker.join();
    return StoreResults(context, std::move(work));
  }

  // Checks a fresh page at `url` with `keep_local_copy` and `signature` keeping the text of
  // its response, and once more without; the second check's record must come out the same.
  std::optional<FetchedText> CheckKeepingText(const std::string& url, int keep_local_copy,
                                              const std::string& signature,
                                              std::chrono::milliseconds* took = nullptr) {
    // Two records with the same input: one check is asked for the text, the other is not, and
    // asking must leave no trace in the record.
    PageRecord with;
    PageRecord without;
    for (PageRecord* page : {&with, &without}) {
      page->url = url;
      page->keep_local_copy = keep_local_copy;
      page->signature = signature;
    }
    ScanContext context;
    context.page = &with;
    // Stays empty when the check keeps no text, which callers tell apart from a text with an empty
    // body.
    std::optional<FetchedText> text;
    // The steady clock does not follow the fixed test time, so real waiting can be measured. Only
    // the check that keeps the text is timed, not the storing or the comparison check.
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<PageRecord> work = CheckPage(context, &text);
    if (took != nullptr) {
      *took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
    }
    EXPECT_TRUE(StoreResults(context, std::move(work)));
    // Sends a second request to the same path, so the server has to give the same answer twice for
    // the comparison to mean anything.
    Check(without);
    EXPECT_EQ(with.header, without.header);
    EXPECT_EQ(with.signature, without.signature);
    EXPECT_EQ(with.changed, without.changed);
    EXPECT_EQ(with.body_lines, without.body_lines);
    EXPECT_EQ(with.unavailable_reason, without.unavailable_reason);
    EXPECT_EQ(with.last_updated, without.last_updated);
    // Times can be compared for equality because the clock stands still between the two checks.
    EXPECT_EQ(with.last_scanned, without.last_scanned);
    return text;
  }

  TestHttpServer server_;
  PageRecord page_;
};

TEST_F(PageCheckTest, SendsTheRequestByteForByte) {
  Check(PageAnswering("HTTP/1.0 200 OK\r\n\r\n"));
  server_.SetResponse("/a/b?x", "HTTP/1.0 200 OK\r\n\r\n");
  PageRecord other;
  other.url = server_.Url("/a/b?x");
  Check(other);
  // The test server's port is not 80 and so appears in the Host line; the BuildRequest case below
  // shows that port 80 is left out.
  const std::string host = "127.0.0.1:" + std::to_string(server_.port());
  EXPECT_THAT(server_.Requests(),
              ElementsAre("GET /p HTTP/1.0\r\nHost: " + host +
                              "\r\nUser-Agent: Morvane Vigilon\r\nAccept: */*\r\n\r\n",
                          "GET /a/b?x HTTP/1.0\r\nHost: " + host +
                              "\r\nUser-Agent: Morvane Vigilon\r\nAccept: */*\r\n\r\n"));
  EXPECT_EQ(BuildRequest(HttpAddress{"h", 80, "/"}),
            "GET / HTTP/1.0\r\nHost: h\r\nUser-Agent: Morvane Vigilon\r\nAccept: */*\r\n\r\n");
}

TEST_F(PageCheckTest, LastModifiedFirstAndSecondCheck) {
  PageRecord& page = PageAnswering(std::string("HTTP/1.0 200 OK\r\nLast-modified: ") + kStamp +
                                   "\r\nContent-Type: text/html\r\n\r\n<html>text</html>\r\n");
  EXPECT_TRUE(Check(page));
  // The record had no signature before, and going from none to a stamp counts as a change: the
  // flag is set and last_updated takes the time of the check.
  EXPECT_EQ(page.signature, kStamp);
  EXPECT_EQ(page.changed, 1);
  EXPECT_EQ(page.last_updated, 1000);
  EXPECT_EQ(page.first_scanned, 1000);
  EXPECT_EQ(page.last_scanned, 1000);
  // The stored header keeps CR LF after each line but not the empty line that ends the section.
  EXPECT_EQ(page.header, std::string("HTTP/1.0 200 OK\r\nLast-modified: ") + kStamp +
                             "\r\nContent-Type: text/html\r\n");
  EXPECT_TRUE(page.body_lines.empty());

  page.changed = 0;  // seen by the user
  // Moving the clock separates the times: last_scanned follows each check that gets its answer,
  // last_updated moves only with a new signature, and first_scanned stays at the first.
  platform::SetNowForTesting(2000);
  EXPECT_TRUE(Check(page));
  EXPECT_EQ(page.changed, 0);
  EXPECT_EQ(page.last_updated, 1000);
  EXPECT_EQ(page.first_scanned, 1000);
  EXPECT_EQ(page.last_scanned, 2000);
  EXPECT_EQ(page.signature, kStamp);
}

TEST_F(PageCheckTest, LastModifiedNameInAnyCaseValueExact) {
  const std::string a =
      SignatureOf(std::string("HTTP/1.0 200 OK\r\nLAST-MODIFIED: ") + kStamp + "\r\n\r\n");
  EXPECT_EQ(a, kStamp);
  const std::string b =
      SignatureOf("HTTP/1.0 200 OK\r\nlast-modified: Tue,  14 Nov 1995 10:00:00 GMT\r\n\r\n");
  // The doubled blank after the comma survives. The value is taken over as it stands, so a server
  // that only respaces its date would give another signature.
  EXPECT_EQ(b, "Tue,  14 Nov 1995 10:00:00 GMT");
}

TEST_F(PageCheckTest, CrcIgnoresLongNumbersAndTheDateLine) {
  // Varies just the date and the visitor number, so a difference between two signatures can come
  // from nothing else.
  const auto page_with = [](const char* date, const char* counter) {
    return std::string("HTTP/1.0 200 OK\r\nDate: ") + date +
           "\r\nServer: test\r\n\r\n<html>\r\nYou are visitor " + counter + ".\r\n</html>\r\n";
  };
  const std::string first = SignatureOf(page_with("Mon, 01 Jan 1996 00:00:00 GMT", "123"));
  EXPECT_THAT(first, ::testing::MatchesRegex("CRC = 0x[0-9a-f]{8}"));
  // Three digits are enough to be skipped: visitor 123 and visitor 124 give one signature, or a
  // page with a counter would show as changed at every check.
  EXPECT_EQ(SignatureOf(page_with("Mon, 01 Jan 1996 00:00:00 GMT", "124")), first);
  EXPECT_EQ(SignatureOf(page_with("Sat, 09 Mar 1996 17:45:12 GMT", "123")), first);
  // Two digits still count: 12 differs from 123, whose digits are skipped, and below 13 differs
  // from 12. Small numbers are part of the page's text.
  EXPECT_NE(SignatureOf(page_with("Mon, 01 Jan 1996 00:00:00 GMT", "12")), first);
  EXPECT_NE(SignatureOf(page_with("Mon, 01 Jan 1996 00:00:00 GMT", "13")),
            SignatureOf(page_with("Mon, 01 Jan 1996 00:00:00 GMT", "12")));
}

TEST_F(PageCheckTest, CrcCoversTheLinesWithoutSeparators) {
  // Rebuilds the checksum by hand from the status line, the header line, the empty line and the
  // body line. No CR or LF goes in, so the kind of line end has no share in the signature.
  Crc32 expected;
  for (const char* line : {"HTTP/1.0 200 OK", "X: a", "", "<p>1 2</p>"})
    UpdateWithoutLongNumbers(expected, line);
  char text[32];
  // Eight characters of prefix, eight hex digits and the terminator make 17 bytes, well within the
  // 32. Leading zeros are kept, so the signature has a fixed length.
  std::snprintf(text, sizeof text, "CRC = 0x%08lx", static_cast<unsigned long>(expected.Value()));
  EXPECT_EQ(SignatureOf("HTTP/1.0 200 OK\r\nX: a\r\n\r\n<p>1 2</p>\r\n"), text);
}

TEST_F(PageCheckTest, UnchangedCrcKeepsChangedFlagAndUpdateTime) {
  PageRecord& page = PageAnswering("HTTP/1.0 200 OK\r\n\r\nhello\r\n");
  Check(page);
  EXPECT_EQ(page.changed, 1);
  // Plays the user having seen the change; the second check finds the same checksum and must not
  // raise the flag again.
  page.changed = 0;
  platform::SetNowForTesting(5000);
  Check(page);
  EXPECT_EQ(page.changed, 0);
  EXPECT_EQ(page.last_updated, 1000);
  EXPECT_EQ(page.last_scanned, 5000);
}

TEST_F(PageCheckTest, FollowsOneAbsoluteRedirection) {
  // The target redirects again, to /third. Only one step is followed, so this 302 answer is itself
  // taken as the page, with its header stored and its text checksummed.
  server_.SetResponse(
      "/new", "HTTP/1.0 302 Found\r\nLocation: " + server_.Url("/third") + "\r\n\r\nsecond\r\n");
  PageRecord& page =
      PageAnswering("HTTP/1.0 301 Moved\r\nLocation: " + server_.Url("/new") + "\r\n\r\n");
  const std::string url = page.url;
  Check(page);
  // An ASSERT, because the next line reads the second entry and would run past the end of a
  // shorter list.
  ASSERT_EQ(server_.Requests().size(), 2u);
  EXPECT_THAT(server_.Requests()[1], ::testing::StartsWith("GET /new HTTP/1.0\r\n"));
  // The record keeps the address the user gave, not the target, so the next check starts from the
  // first address again.
  EXPECT_EQ(page.url, url);
  EXPECT_EQ(page.header, "HTTP/1.0 302 Found\r\nLocation: " + server_.Url("/third") + "\r\n");
  EXPECT_THAT(page.signature, ::testing::StartsWith("CRC = 0x"));
}

TEST_F(PageCheckTest, FollowsARelativeRedirection) {
  server_.SetResponse("/dir/moved", "HTTP/1.0 200 OK\r\nServer: y\r\n\r\nthere\r\n");
  // "moved" has no leading slash and so replaces the last part of /dir/p, giving /dir/moved. The
  // two Server values show which of the answers ended up in the record.
  server_.SetResponse("/dir/p", "HTTP/1.0 301 Moved\r\nLocation: moved\r\nServer: x\r\n\r\n");
  PageRecord page;
  page.url = server_.Url("/dir/p");
  Check(page);
  ASSERT_EQ(server_.Requests().size(), 2u);
  EXPECT_THAT(server_.Requests()[1], ::testing::StartsWith("GET /dir/moved HTTP/1.0\r\n"));
  EXPECT_EQ(page.header, "HTTP/1.0 200 OK\r\nServer: y\r\n");
  EXPECT_EQ(page.changed, 1);
}

TEST_F(PageCheckTest, Ipv6AddressesInUrlsHostLinesAndRedirections) {
  TestHttpServer server6(true);
  server6.SetResponse("/p", "HTTP/1.0 301 Moved\r\nLocation: /moved\r\n\r\n");
  server6.SetResponse("/moved", "HTTP/1.0 200 OK\r\n\r\nthere\r\n");
  server_.SetResponse("/to6",
                      "HTTP/1.0 302 Found\r\nLocation: " + server6.Url("/moved") + "\r\n\r\n");
  // The address needs its brackets, as its own colons could not be told from the one before the
  // port. The same form is expected in the URL and in the Host line.
  const std::string host6 = "[::1]:" + std::to_string(server6.port());
  ASSERT_EQ(server6.Url("/p"), "http://" + host6 + "/p");

  PageRecord page;  // a relative redirection stays on the address
  page.url = server6.Url("/p");
  Check(page);
  PageRecord from4;  // and an absolute one reaches it from IPv4
  from4.url = server_.Url("/to6");
  Check(from4);
  for (const PageRecord* checked : {&page, &from4}) {
    EXPECT_EQ(checked->header, "HTTP/1.0 200 OK\r\n");
    EXPECT_EQ(checked->unavailable_reason, UnavailableReason::kNone);
  }
  const std::string rest = "\r\nUser-Agent: Morvane Vigilon\r\nAccept: */*\r\n\r\n";
  // Three requests in order: two from the page that starts on this server, then the one arriving
  // from the IPv4 server. Each carries the bracketed host.
  EXPECT_THAT(server6.Requests(), ElementsAre("GET /p HTTP/1.0\r\nHost: " + host6 + rest,
                                              "GET /moved HTTP/1.0\r\nHost: " + host6 + rest,
                                              "GET /moved HTTP/1.0\r\nHost: " + host6 + rest));
}

TEST_F(PageCheckTest, NamesFromTheNameServer) {
  test::TestDnsServer dns;
  platform::IpAddress v6;
  platform::IpAddress v4;
  ASSERT_TRUE(platform::ParseIpAddress("::1", &v6));
  ASSERT_TRUE(platform::ParseIpAddress("127.0.0.1", &v4));
  // With the refusing address listed first, the check succeeds only if it goes on to the next
  // address of the same name.
  dns.SetAddresses("pages.test", {v6, v4});  // ::1 refuses: nothing listens there
  dns.SetAddresses("xn--bcher-kva.test", {v4});
  LineConnection::SetNameServersForTesting(dns.Address());
  server_.SetResponse("/p", "HTTP/1.0 200 OK\r\n\r\nx\r\n");
  const std::string port = std::to_string(server_.port());
  // The second URL's host has to reach both the lookup and the Host line in its lower-case ASCII
  // form. In the third, what stands before the @ is user information, so the host is pages.test
  // and not 127.0.0.1. A null host_line means that no request may arrive at all.
  const struct {
    std::string url;
    UnavailableReason reason;
    const char* host_line;
  } cases[] = {
      {"http://pages.test:" + port + "/p", UnavailableReason::kNone, "pages.test"},
      {"http://B\u00fccher.test:" + port + "/p", UnavailableReason::kNone, "xn--bcher-kva.test"},
      {"http://127.0.0.1:1@pages.test:" + port + "/p", UnavailableReason::kNone, "pages.test"},
      {"http://missing.test:" + port + "/p", UnavailableReason::kNameNotFound, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The server gathers requests over all cases, so each one is judged by how many were added.
    const std::size_t before = server_.Requests().size();
    PageRecord page;
    page.url = c.url;
    Check(page);
    EXPECT_EQ(page.unavailable_reason, c.reason);
    if (c.host_line == nullptr) {
      EXPECT_EQ(server_.Requests().size(), before);
      continue;
    }
    ASSERT_EQ(server_.Requests().size(), before + 1);
    EXPECT_THAT(server_.Requests().back(),
                ::testing::StartsWith("GET /p HTTP/1.0\r\nHost: " + std::string(c.host_line) + ":" +
                                      port + "\r\n"));
  }
  LineConnection::SetNameServersForTesting("");
}

TEST_F(PageCheckTest, RedirectionToAnotherSchemeIsUnavailable) {
  // As a failed connect of the second fetch leaves it: the first fetch's times stay.
  PageRecord& page =
      PageAnswering("HTTP/1.0 301 Moved\r\nLocation: ftp://h/x\r\nServer: x\r\n\r\n");
  Check(page);
  EXPECT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(page.header, "");
  EXPECT_EQ(page.unavailable_reason, UnavailableReason::kRedirectNotCheckable);
  EXPECT_EQ(page.last_scanned, 1000);
  // The 301 answer does not stand in for the page: its text gives no signature, and so nothing is
  // marked as changed.
  EXPECT_EQ(page.signature, "");
  EXPECT_EQ(page.changed, 0);
}

// /p resolves to the address just fetched. Following it would only fetch the same page again, so
// the answer is judged as if it had no Location line.
TEST_F(PageCheckTest, RedirectionToItselfIsIgnored) {
  PageRecord& page = PageAnswering("HTTP/1.0 200 OK\r\nLocation: /p\r\n\r\nbody\r\n");
  Check(page);
  EXPECT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(page.changed, 1);
}

TEST_F(PageCheckTest, LocationWithoutBlankIsNotFollowedAndNotInTheCrc) {
  const std::string with = SignatureOf("HTTP/1.0 200 OK\r\nLocation:/elsewhere\r\n\r\nbody\r\n");
  // Has to be checked before the next SignatureOf, which sends a request of its own.
  EXPECT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(with, SignatureOf("HTTP/1.0 200 OK\r\n\r\nbody\r\n"));
}

// Reading stops at the URI line, which is itself left out. Y, the empty line and the body never
// reach the checksum, so the signature equals that of an answer ending after "X: 1".
TEST_F(PageCheckTest, UriLineEndsTheReading) {
  const std::string with =
      SignatureOf("HTTP/1.0 200 OK\r\nX: 1\r\nURI: <x>\r\nY: 2\r\n\r\nbody\r\n");
  EXPECT_EQ(with, SignatureOf("HTTP/1.0 200 OK\r\nX: 1\r\n"));
}

TEST_F(PageCheckTest, OnlyHttpUrlsAreFetched) {
  PageRecord& upper = PageAnswering("HTTP/1.0 200 OK\r\n\r\n");
  // The scheme is matched in any case, so this one is fetched like "http".
  upper.url = "HTTP://127.0.0.1:" + std::to_string(server_.port()) + "/p";
  Check(upper);
  EXPECT_EQ(server_.Requests().size(), 1u);

  // Another scheme (a pasted record or an edited URL keeps any text) never connects, and
  // shows as unavailable rather than keeping its old state for ever.
  PageRecord ftp;
  // Points at the live server, so that an attempt to connect despite the scheme would show up in
  // the request count.
  ftp.url = "ftp://127.0.0.1:" + std::to_string(server_.port()) + "/p";
  ftp.header = "old\r\n";
  ftp.signature = "old";
  ftp.changed = 1;
  EXPECT_TRUE(Check(ftp));
  EXPECT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(ftp.header, "");
  EXPECT_EQ(ftp.unavailable_reason, UnavailableReason::kUrlNotCheckable);
  EXPECT_EQ(ftp.signature, "old");
  EXPECT_EQ(ftp.changed, 1);
  EXPECT_EQ(ftp.last_scanned, 0);
}

TEST_F(PageCheckTest, LfOnlyServer) {
  // LF LF counts as one line end, so no empty line ends the headers; a "<" line does.
  PageRecord& page = PageAnswering(std::string("HTTP/1.0 200 OK\nLast-modified: ") + kStamp +
                                   "\n\n<html>\nbody\n");
  Check(page);
  // Lines sent with a bare LF are stored with CR LF, so the record has one form whatever the
  // server uses.
  EXPECT_EQ(page.header, std::string("HTTP/1.0 200 OK\r\nLast-modified: ") + kStamp + "\r\n");
  EXPECT_EQ(page.signature, kStamp);

  PageRecord plain;
  server_.SetResponse("/plain", "HTTP/1.0 200 OK\nA: b\n\nplain text\n");
  plain.url = server_.Url("/plain");
  Check(plain);
  // Without an empty line or a "<" line the header never ends, so "plain text" is stored as one
  // more header line.
  EXPECT_EQ(plain.header, "HTTP/1.0 200 OK\r\nA: b\r\nplain text\r\n");
}

TEST_F(PageCheckTest, LocalCopyKeptUntilLastModifiedChanges) {
  const auto response = [](const char* stamp) {
    return std::string("HTTP/1.0 200 OK\r\nLast-modified: ") + stamp + "\r\n\r\n<html>\r\nnew\r\n";
  };
  PageRecord& page = PageAnswering(response(kStamp));
  page.keep_local_copy = 1;
  Check(page);
  // The empty line after the headers is the first of the kept lines.
  EXPECT_THAT(page.body_lines, ElementsAre("", "<html>", "new"));

  // A marker: had the body been stored again, "kept" would have given way to the "<html>" and
  // "new" the server still sends.
  page.body_lines = {"kept"};
  Check(page);  // same stamp: the kept text is still current
  EXPECT_THAT(page.body_lines, ElementsAre("kept"));

  server_.SetResponse("/p", response("Wed, 15 Nov 1995 10:00:00 GMT"));
  Check(page);
  EXPECT_THAT(page.body_lines, ElementsAre("", "<html>", "new"));
  EXPECT_EQ(page.signature, "Wed, 15 Nov 1995 10:00:00 GMT");
}

// The first line begins with "<", so everything is body and the header stays empty. Such an answer
// gets no signature, yet it counts as a scan and its text is still kept as the local copy.
TEST_F(PageCheckTest, ResponseWithoutHeaderSection) {
  PageRecord& page = PageAnswering("<html>\r\ntext\r\n");
  page.keep_local_copy = 1;
  Check(page);
  EXPECT_EQ(page.header, "");
  EXPECT_EQ(page.signature, "");
  EXPECT_EQ(page.last_scanned, 1000);
  EXPECT_THAT(page.body_lines, ElementsAre("<html>", "text"));
}

TEST_F(PageCheckTest, ClosedAndRefusedConnections) {
  // Closed once the request has been read: an orderly close, not a reset.
  PageRecord& closed = PageAnswering("unused");
  server_.SetMode("/p", TestHttpServer::Mode::kCloseAtOnce);
  closed.header = "old\r\n";
  closed.signature = "sig";
  EXPECT_TRUE(Check(closed));
  EXPECT_EQ(closed.header, "");
  EXPECT_EQ(closed.unavailable_reason, UnavailableReason::kNoResponse);
  EXPECT_EQ(closed.signature, "sig");
  // The connection was made, so both scan times are written although no answer came. The refused
  // page below keeps its 7 and 0; only last_attempt moves in both cases.
  EXPECT_EQ(closed.last_scanned, 1000);
  EXPECT_EQ(closed.first_scanned, 1000);
  EXPECT_EQ(closed.last_attempt, 1000);

  PageRecord refused;
  refused.url = "http://127.0.0.1:" + std::to_string(TestHttpServer::UnusedPort()) + "/";
  refused.header = "old\r\n";
  refused.signature = "sig";
  refused.last_scanned = 7;
  EXPECT_TRUE(Check(refused));
  EXPECT_EQ(refused.header, "");
  EXPECT_EQ(refused.unavailable_reason, UnavailableReason::kConnectionRefused);
  EXPECT_EQ(refused.signature, "sig");
  EXPECT_EQ(refused.last_scanned, 7);  // when a check last connected
  EXPECT_EQ(refused.first_scanned, 0);
  EXPECT_EQ(refused.last_attempt, 1000);  // kept with the reason, in memory alone
}

TEST_F(PageCheckTest, KeptTextStopsAtItsLimit) {
  // Each row is 1023 characters and CR LF, 1025 bytes in all, and the body runs at least 1 MiB
  // past the limit, so the limit is certain to be reached.
  const std::string row(1023, 'x');
  std::string body;
  while (body.size() < kMaxKeptText + (1 << 20)) body += row + "\r\n";
  // Adds up the text of the lines only; their line ends are not stored in body_lines.
  const auto kept_bytes = [](const PageRecord& page) {
    std::size_t bytes = 0;
    for (const auto& line : page.body_lines) bytes += line.size();
    return bytes;
  };

  PageRecord& copy = PageAnswering("HTTP/1.0 200 OK\r\n\r\n" + body);
  copy.keep_local_copy = 1;
  Check(copy);
  EXPECT_EQ(copy.header, "HTTP/1.0 200 OK\r\n");
  // Lines are the unit of keeping, so the total may lie up to one row on either side of the limit.
  EXPECT_LE(kept_bytes(copy), kMaxKeptText + row.size());
  EXPECT_GT(kept_bytes(copy), kMaxKeptText - row.size());
  // Reaching the limit for kept text does not make the check fail: the page still gets its
  // checksum.
  EXPECT_THAT(copy.signature, ::testing::StartsWith("CRC = 0x"));

  // Header lines without end, and one line without end: the same limit.
  PageRecord headers;
  // The status line is followed by neither an empty line nor a "<" line, so all the rows are read
  // as header.
  server_.SetResponse("/headers", "HTTP/1.0 200 OK\n" + body);
  headers.url = server_.Url("/headers");
  Check(headers);
  // The stored header includes each line's CR LF, hence the 2 bytes more than in the bound for
  // body lines.
  EXPECT_LE(headers.header.size(), kMaxKeptText + row.size() + 2);
  EXPECT_GT(headers.header.size(), kMaxKeptText - row.size());

  PageRecord one_line;
  server_.SetResponse("/line", "HTTP/1.0 200 OK\r\n\r\n" + std::string(kMaxKeptText + 100, 'y'));
  one_line.url = server_.Url("/line");
  one_line.keep_local_copy = 1;
  Check(one_line);
  // The single line is 100 characters too long and is dropped whole, not cut; just the empty line
  // before it remains.
  EXPECT_THAT(one_line.body_lines, ElementsAre(""));
}

TEST_F(PageCheckTest, StoreKeepsWhatTheUserChangedDuringTheCheck) {
  PageRecord& page = PageAnswering("HTTP/1.0 200 OK\r\n\r\nx\r\n");
  // The check fills a record of its own, made before these edits. Storing must carry over only
  // what the check found out; copying the whole record back would undo the new description,
  // frequency and the rest.
  EXPECT_TRUE(CheckChangedMeanwhile(page, [](PageRecord& p) {
    EXPECT_EQ(p.busy_count, 1);
    p.description = "renamed";
    p.frequency = kManual;
    p.keep_local_copy = 1;
    p.last_accessed = 77;
  }));
  // The count that marked the page as busy during the check is given back by the time its result
  // is stored.
  EXPECT_EQ(page.busy_count, 0);
  EXPECT_EQ(page.description, "renamed");
  EXPECT_EQ(page.frequency, kManual);
  EXPECT_EQ(page.keep_local_copy, 1);
  EXPECT_EQ(page.last_accessed, 77);
  EXPECT_EQ(page.header, "HTTP/1.0 200 OK\r\n");
}

TEST_F(PageCheckTest, MarkedSeenWhileTheCheckRunsStaysSeen) {
  PageRecord& page = PageAnswering("HTTP/1.0 200 OK\r\n\r\nthe same text\r\n");
  Check(page);
  ASSERT_EQ(page.changed, 1);
  // The check began while the flag was 1 and finds the same text. Storing its old 1 would bring
  // back a change the user has already seen.
  EXPECT_TRUE(CheckChangedMeanwhile(page, [](PageRecord& p) { p.changed = 0; }));  // opened or seen
  EXPECT_EQ(page.changed, 0);
  EXPECT_EQ(page.header, "HTTP/1.0 200 OK\r\n");
}

TEST_F(PageCheckTest, RequestLineCarriesNoControlBytes) {
  // Whatever the stored URL holds: a typed CR LF, a bookmark's bare CR, a pasted record.
  PageRecord page;
  // Sent as it stands, this URL would end the request line early, add a header and start a second
  // request.
  page.url = server_.Url("/x HTTP/1.0\r\nX-Injected: yes\r\n\r\nGET /second");
  Check(page);
  ASSERT_TRUE(server_.WaitForRequests(1, 10s));
  // A blank becomes %20, CR %0D and LF %0A, so everything stays within one request line and
  // exactly one request arrives.
  EXPECT_THAT(server_.Requests(),
              ElementsAre(::testing::StartsWith(
                  "GET /x%20HTTP/1.0%0D%0AX-Injected:%20yes%0D%0A%0D%0AGET%20/second HTTP/1.0\r\n"
                  "Host: ")));

  // A line end before the path is in the host: not an address that can be checked.
  PageRecord host;
  host.url = "http://127.0.0.1\r\nX-Injected: yes/";
  host.header = "old\r\n";
  Check(host);
  EXPECT_EQ(host.header, "");
  EXPECT_EQ(host.unavailable_reason, UnavailableReason::kUrlNotCheckable);
  EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(PageCheckTest, UnavailableReasons) {
  server_.SetMode("/reset", TestHttpServer::Mode::kReset);
  server_.SetMode("/silent", TestHttpServer::Mode::kNeverAnswer);
  server_.SetResponse("/noheader", "<html>\r\ntext\r\n");
  server_.SetResponse("/empty-line", "\r\n<html>\r\n");
  server_.SetResponse("/ok", "HTTP/1.0 200 OK\r\n\r\n");
  // The 300ms end the wait for the silent server; without them that case would last as long as the
  // normal timeout.
  LineConnection::SetTimeoutsForTesting(0ms, 300ms);
  // The two kNoHeader cases differ: one answer opens with a "<" line, the other with an empty
  // line. In both, no header line comes first.
  const struct {
    std::string url;
    UnavailableReason reason;
  } cases[] = {
      {server_.Url("/reset"), UnavailableReason::kConnectionReset},
      {server_.Url("/silent"), UnavailableReason::kReceiveTimedOut},
      {server_.Url("/noheader"), UnavailableReason::kNoHeader},
      {server_.Url("/empty-line"), UnavailableReason::kNoHeader},
      {"http://127.0.0.1:" + std::to_string(TestHttpServer::UnusedPort()) + "/",
       UnavailableReason::kConnectionRefused},
      {"mailto:someone@example.test", UnavailableReason::kUrlNotCheckable},
      {"http:///nohost", UnavailableReason::kUrlNotCheckable},
      {server_.Url("/ok"), UnavailableReason::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    PageRecord page;
    page.url = c.url;
    page.header = "old\r\n";
    // Planting an old reason makes the last case count: a successful check has to clear it, and a
    // failed one has to replace it.
    page.unavailable_reason = UnavailableReason::kConnectTimedOut;  // the last check's
    EXPECT_TRUE(Check(page));
    EXPECT_EQ(page.unavailable_reason, c.reason);
    // The two fields go together: the header is empty exactly when there is a reason.
    EXPECT_EQ(page.header.empty(), c.reason != UnavailableReason::kNone);
  }
  LineConnection::SetTimeoutsForTesting(0ms, 0ms);
  EXPECT_STREQ(UnavailableReasonText(UnavailableReason::kConnectionRefused), "connection refused");
  EXPECT_STREQ(UnavailableReasonText(UnavailableReason::kNone), "");
}

TEST_F(PageCheckTest, ACheckEndsAtItsTimeAndByteLimits) {
  // A server that trickles a byte at a time never lets a receive time out, and one that
  // never stops sending never ends the data: only the check's own limits end them.
  // Each limit far from the other, so that only the one meant is reached.
  const struct {
    TestHttpServer::Mode mode;
    std::chrono::milliseconds time;
    // Sent byte by byte, 1 << 20 bytes cannot arrive within 300ms, while the endless server passes
    // 256 << 10, or 262144 bytes, long before 100s are over.
    std::uint64_t bytes;
    UnavailableReason reason;
  } cases[] = {
      {TestHttpServer::Mode::kTrickle, 300ms, 1 << 20, UnavailableReason::kTimeLimit},
      {TestHttpServer::Mode::kEndless, 100s, 256 << 10, UnavailableReason::kSizeLimit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(UnavailableReasonText(c.reason));
    // The limits hold for all checks until they are set again, which happens after the loop.
    SetCheckLimitsForTesting(c.time, c.bytes);
    TestHttpServer server;
    server.SetDefaultMode(c.mode);
    server.SetResponse(
        "/p", std::string("HTTP/1.0 200 OK\r\nLast-modified: ") + kStamp + "\r\n\r\n<html>\r\n");
    PageRecord page;
    page.url = server.Url("/p");
    page.keep_local_copy = 1;
    page.header = "old\r\n";
    page.body_lines = {"kept"};
    page.signature = "sig";
    page.last_scanned = 5;
    page.last_updated = 4;
    EXPECT_TRUE(Check(page));
    // Cut short: unavailable with its reason, and nothing of the partial response kept.
    EXPECT_EQ(page.header, "");
    EXPECT_EQ(page.unavailable_reason, c.reason);
    EXPECT_THAT(page.body_lines, ElementsAre("kept"));
    // The header with its new Last-modified may well have arrived, but a check cut short must not
    // judge by it, or the page would be marked as changed.
    EXPECT_EQ(page.signature, "sig");
    EXPECT_EQ(page.changed, 0);
    // A server that closes without an answer moves last_scanned; a check cut short by its own
    // limits leaves it at 5.
    EXPECT_EQ(page.last_scanned, 5);
    EXPECT_EQ(page.last_updated, 4);
    EXPECT_EQ(page.last_attempt, 1000);
  }
  SetCheckLimitsForTesting(0ms, 0);
}

TEST_F(PageCheckTest, KeepsTheTextOfTheResponseThatDecided) {
  // Ends without the empty line, so that a case can add further headers. The extra blanks around
  // the Content-Type value are there to be trimmed.
  const std::string stamped = std::string("HTTP/1.0 200 OK\r\nLast-modified: ") + kStamp +
                              "\r\nContent-Type:  text/html; charset=utf-8 \r\n";
  // Mixes CR LF, an empty line and a bare LF, and has no line end at the close. A text put
  // together again from lines would not match it byte for byte.
  const std::string body = "<p>new</p>\r\n\r\n<p>two\nlines</p>";
  // The text is kept when the body is read to its end: the server closes, or Content-Length is
  // reached, as with 5, which leaves "<p>ne". A body whose end stays unknown is dropped after the
  // silence. An unchanged stamp needs no body, unless a local copy is wanted and none is there
  // yet.
  const struct {
    const char* name;
    std::string response;
    TestHttpServer::Mode mode;
    int keep_local_copy;
    std::string signature;
    bool kept;
    std::string body;  // of the text kept
    bool waits;        // for kTextSilence
  } cases[] = {
      {"first check reads the body", stamped + "\r\n" + body, TestHttpServer::Mode::kRespond, 0, "",
       true, body, false},
      {"changed stamp reads the body", stamped + "\r\n" + body, TestHttpServer::Mode::kRespond, 0,
       "older", true, body, false},
      {"same stamp: the header alone, at once", stamped + "\r\n" + body,
       TestHttpServer::Mode::kStayOpen, 0, kStamp, false, "", false},
      {"changed stamp, then silence: no text", stamped + "\r\n" + body,
       TestHttpServer::Mode::kStayOpen, 0, "older", false, "", true},
      {"changed stamp, Content-Length, left open", stamped + "Content-Length: 5\r\n\r\n" + body,
       TestHttpServer::Mode::kStayOpen, 0, "older", true, "<p>ne", false},
      {"changed stamp, nothing after the header", stamped + "\r\n", TestHttpServer::Mode::kRespond,
       0, "older", true, "", false},
      {"a \"<\" line ends the header", stamped + "<html>\r\nx", TestHttpServer::Mode::kRespond, 0,
       "older", true, "<html>\r\nx", false},
      {"no stamp: the body as read", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body,
       TestHttpServer::Mode::kRespond, 0, "", true, body, false},
      {"no stamp, seen before", "HTTP/1.0 200 OK\r\n\r\n" + body, TestHttpServer::Mode::kRespond, 0,
       "CRC = 0x00000000", true, body, false},
      {"local copy, changed stamp", stamped + "\r\n" + body, TestHttpServer::Mode::kRespond, 1,
       "older", true, body, false},
      {"local copy, same stamp, none kept yet", stamped + "\r\n" + body,
       TestHttpServer::Mode::kRespond, 1, kStamp, true, body, false},
      {"no header", "<html>\r\n" + body, TestHttpServer::Mode::kRespond, 0, "", false, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.SetResponse("/p", c.response);
    server_.SetMode("/p", c.mode);
    std::chrono::milliseconds took{};
    const std::optional<FetchedText> text =
        CheckKeepingText(server_.Url("/p"), c.keep_local_copy, c.signature, &took);
    ASSERT_EQ(text.has_value(), c.kept);
    if (c.waits) {
      // The 100ms below allow for coarse timers and the 5s above for a slow machine. Cases that
      // need no waiting must finish before the silence could have run out.
      EXPECT_GE(took, kTextSilence - 100ms);
      EXPECT_LT(took, kTextSilence + 5s);
    } else {
      EXPECT_LT(took, kTextSilence);
    }
    if (!text) continue;
    // Compared as one string, separators included, unlike body_lines in the record.
    EXPECT_EQ(text->body, c.body);
    EXPECT_EQ(text->status_line, "HTTP/1.0 200 OK");
    EXPECT_FALSE(text->cut);
  }
  // Nothing is set for /none, so the server answers 404. The text of an error answer is kept too,
  // and its status line lets a caller tell it from the page.
  EXPECT_EQ(CheckKeepingText(server_.Url("/none"), 0, "")->status_line, "HTTP/1.0 404 Not Found");

  // The last case of the loop left an answer without a header at /p, so a normal one is set again.
  server_.SetResponse("/p", stamped + "\r\n" + body);
  server_.SetMode("/p", TestHttpServer::Mode::kRespond);
  std::optional<FetchedText> text = CheckKeepingText(server_.Url("/p"), 0, "");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->content_type, "text/html; charset=utf-8");

  // Through a redirection: the text of the page that answered last.
  server_.SetResponse("/moved", "HTTP/1.0 301 Moved\r\nLocation: /p\r\n\r\nmoved\r\n");
  text = CheckKeepingText(server_.Url("/moved"), 0, "");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->body, body);
}

TEST_F(PageCheckTest, TextOfAnEndlessBodyStopsAtTheByteLimit) {
  // The header decided; reading on for the text must not turn the check into one cut short.
  SetCheckLimitsForTesting(100s, 256 << 10);
  server_.SetMode("/p", TestHttpServer::Mode::kEndless);
  server_.SetResponse("/p",
                      std::string("HTTP/1.0 200 OK\r\nLast-modified: ") + kStamp + "\r\n\r\n");
  const std::optional<FetchedText> text = CheckKeepingText(server_.Url("/p"), 0, "older");
  // Comes before the first ASSERT, which could leave the test with the limits still in force.
  SetCheckLimitsForTesting(0ms, 0);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->cut);
  // Between 204800 and 262144 bytes: the reading goes on nearly to the limit, and `cut` marks the
  // text as incomplete although the check itself counts as successful.
  EXPECT_GT(text->body.size(), std::size_t{200} << 10);
  EXPECT_LE(text->body.size(), std::size_t{256} << 10);
}

TEST_F(PageCheckTest, ASiteThatAsksToWaitLeavesThePageAsItWas) {
  // Sun, 06 Nov 1994 08:49:37 GMT; 09:00:00 is 623 s later.
  constexpr platform::TimeValue kNow = 784111777;
  // The dates in the cases are measured against the present time, so the usual 1000 would not do
  // here.
  platform::SetNowForTesting(kNow);
  // Covers a number of seconds and the three date forms of HTTP. A 429 always leads to a wait: a
  // missing, past or unreadable Retry-After gives kTooManyRequestsWait. A 503 does so only with a
  // time still to come, and a 200 does not look at the header at all.
  const struct {
    const char* status_and_headers;
    platform::TimeValue wait_until;  // 0: judged as any other answer
  } cases[] = {
      {"HTTP/1.1 429 Too Many Requests\r\nRetry-After: 120", kNow + 120},
      {"HTTP/1.1 429 Too Many Requests\r\nRetry-After: Sun, 06 Nov 1994 09:00:00 GMT", kNow + 623},
      {"HTTP/1.1 503 Busy\r\nretry-after: Sunday, 06-Nov-94 09:00:00 GMT", kNow + 623},
      {"HTTP/1.0 503 Busy\r\nRetry-After: Sun Nov  6 09:00:00 1994", kNow + 623},
      {"HTTP/1.1 429 Too Many Requests", kNow + kTooManyRequestsWait},
      {"HTTP/1.1 429 Too Many Requests\r\nRetry-After: Sun, 06 Nov 1994 08:00:00 GMT",
       kNow + kTooManyRequestsWait},
      {"HTTP/1.1 429 Too Many Requests\r\nRetry-After: soon", kNow + kTooManyRequestsWait},
      {"HTTP/1.1 503 Busy", 0},
      {"HTTP/1.1 503 Busy\r\nRetry-After: Sun, 06 Nov 1994 08:00:00 GMT", 0},
      {"HTTP/1.1 200 OK\r\nRetry-After: 120", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status_and_headers);
    // A body and a Last-modified of its own, either of which would mark a page changed.
    PageRecord& page = PageAnswering(
        TestHttpServer::Response(std::string(c.status_and_headers) + "\r\nLast-modified: " + kStamp,
                                 "<html>slow down</html>\r\n"));
    // PageAnswering returns the same record in each round, so every field judged below is set
    // anew, or one case's result would pass for the next one's.
    page.keep_local_copy = 1;
    page.header = "HTTP/1.0 200 OK\r\n";
    page.body_lines = {"kept"};
    page.signature = "sig";
    page.changed = 0;
    page.last_scanned = 5;
    page.last_updated = 4;
    page.wait_until = 0;
    EXPECT_TRUE(Check(page));
    EXPECT_EQ(page.last_attempt, kNow);
    if (c.wait_until == 0) {
      EXPECT_EQ(page.unavailable_reason, UnavailableReason::kNone);
      EXPECT_EQ(page.wait_until, 0);
      // The planted header begins with "HTTP/1.0 " and these answers with "HTTP/1.1 ", so nine
      // characters are enough to show that it was replaced.
      EXPECT_EQ(page.header.substr(0, 9), std::string(c.status_and_headers).substr(0, 9));
      EXPECT_EQ(page.signature, kStamp);
      continue;
    }
    EXPECT_EQ(page.unavailable_reason, UnavailableReason::kSiteAskedToWait);
    EXPECT_EQ(page.wait_until, c.wait_until);
    EXPECT_EQ(page.header, "");  // shown "Unavailable", with the reason
    EXPECT_THAT(page.body_lines, ElementsAre("kept"));
    EXPECT_EQ(page.signature, "sig");
    // The answer carries a stamp other than "sig"; had it been judged like a page, the flag would
    // now be 1.
    EXPECT_EQ(page.changed, 0);
    EXPECT_EQ(page.last_scanned, 5);
    EXPECT_EQ(page.last_updated, 4);
  }
}

TEST_F(PageCheckTest, AWaitAnswerWithoutLastModifiedMarksNothingChanged) {
  // Checksummed, the answer's text would differ from the page's and mark it "Changed!".
  const std::string page_answer = TestHttpServer::Response("HTTP/1.0 200 OK", "<p>the page</p>");
  PageRecord& page = PageAnswering(page_answer);
  Check(page);
  page.changed = 0;
  // Saved from a real check, as the third check must arrive at this same checksum for the page to
  // count as unchanged.
  const std::string signature = page.signature;
  server_.SetResponse(
      "/p", TestHttpServer::Response("HTTP/1.1 429 Too Many Requests", "<p>too many requests</p>"));
  Check(page);
  EXPECT_EQ(page.signature, signature);
  EXPECT_EQ(page.changed, 0);
  EXPECT_EQ(page.unavailable_reason, UnavailableReason::kSiteAskedToWait);
  // The next answer is the page again, and finds it as it was.
  server_.SetResponse("/p", page_answer);
  // The clock still stands at 1000, so the wait is not over. Check fetches all the same; holding
  // back until wait_until is up to its caller.
  Check(page);
  EXPECT_EQ(page.changed, 0);
  EXPECT_EQ(page.unavailable_reason, UnavailableReason::kNone);
  EXPECT_EQ(page.wait_until, 0);
}

TEST_F(PageCheckTest, CancelledCheckLeavesTheRecordAsItWas) {
  PageRecord& page = PageAnswering("unused");
  server_.SetDefaultMode(TestHttpServer::Mode::kNeverAnswer);
  page.header = "old\r\n";
  page.signature = "sig";
  page.last_scanned = 5;
  ScanContext context;
  context.page = &page;
  // The condition holds once the request has reached the server, so the cancel meets a check that
  // waits for its answer, not one that has yet to connect.
  auto work =
      test::CheckCancelledWhileWaiting(context, [&] { return server_.WaitForRequests(1, 10s); });
  // False tells the caller that nothing was stored. The busy count is given back even so, as the
  // last line of the test shows; otherwise the page would look busy for good.
  EXPECT_FALSE(StoreResults(context, std::move(work)));
  EXPECT_EQ(context.cancel.load(), 1);  // it stays set: the stop ends the worker
  EXPECT_EQ(page.header, "old\r\n");
  EXPECT_EQ(page.signature, "sig");
  EXPECT_EQ(page.last_scanned, 5);
  EXPECT_EQ(page.last_attempt, 0);  // a stopped check is no attempt of the page's
  EXPECT_EQ(page.busy_count, 0);
}

}  // namespace
}  // namespace pw
