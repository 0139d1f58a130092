// The progress line that a scan shows on a terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace pw {
namespace {

using test::CliTest;
using test::Outcome;
using test::Sample;
using test::Terminal;
using namespace std::chrono_literals;

// "\r3/30 pages, 1 changed\r12/30 pages, 9 changed ... \r\n" as the states it shows.
std::vector<std::string> ProgressStates(const std::string& shown) {
  std::vector<std::string> states;
  std::size_t start = 0;
  while ((start = shown.find('\r', start)) != std::string::npos) {
    // A state runs up to the next \r or \n. The search then goes on from that character, not after
    // it, because the \r that closes one state also opens the next.
    const std::size_t end = shown.find_first_of("\r\n", start + 1);
    // Nothing stands between the \r and \n of the closing line end, so that pair adds no state.
    if (end != start + 1) states.push_back(shown.substr(start + 1, end - start - 1));
    if (end == std::string::npos) break;
    start = end;
  }
  return states;
}

TEST_F(CliTest, ProgressCountsPagesAndChangesAsResultsArrive) {
  // Thirty pages: ten unchanged since their last scan, twenty new.
  constexpr int kPages = 30;
  const std::string date = "Tue, 14 Nov 1995 10:00:00 GMT";
  std::vector<Sample> samples;
  for (int i = 0; i < kPages; ++i) {
    const std::string path = "/" + std::to_string(i);
    server_.SetResponse(path, Ok("page " + path, "\r\nLast-modified: " + date));
    Sample sample{server_.Url(path), "Page " + std::to_string(i)};
    // A stored signature equal to the Last-modified date the server sends makes a page unchanged.
    // The other 30 - 10 = 20 have no signature and count as changed.
    if (i < 10) sample.signature = date;
    samples.push_back(sample);
  }
  WritePages(samples);
  Terminal terminal;
  ASSERT_FALSE(terminal.device().empty());
  const Outcome run = Finish(Start({"scan", pages_, "--all"}, terminal.device()));
  EXPECT_EQ(run.code, 0) << run.err;
  // The awaited text includes the line end, so reading goes on past any earlier redraw to the
  // finished line.
  const std::string shown = terminal.ReadUntil("20 changed\r\n", 20s);

  const std::vector<std::string> states = ProgressStates(shown);
  ASSERT_FALSE(states.empty()) << shown;
  EXPECT_EQ(states.back(), "30/30 pages, 20 changed");
  EXPECT_THAT(shown, ::testing::EndsWith("\r\n"));  // the line is ended once, at the end
  int finished_before = 0;
  int changed_before = 0;
  const std::regex state(R"((\d+)/30 pages, (\d+) changed)");
  for (const std::string& text : states) {
    SCOPED_TRACE(text);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, state));
    const int finished = std::stoi(match[1]);
    const int changed = std::stoi(match[2]);
    // Neither count may fall, but a state may repeat or skip numbers, since how many results
    // arrive between two redraws is not fixed.
    EXPECT_GE(finished, finished_before);
    EXPECT_GE(changed, changed_before);
    EXPECT_LE(changed, finished);
    finished_before = finished;
    changed_before = changed;
  }
}

}  // namespace
}  // namespace pw
