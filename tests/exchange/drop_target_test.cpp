#include "exchange/drop_target.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "drop_samples.h"
#include "exchange/page_exchange.h"
#include "support/test_util.h"

namespace pw {

// Found by the test framework beside DragState.
void PrintTo(const DragState& state, std::ostream* out) {
  *out << "{accept " << state.accept << ";";
  for (std::size_t i = 0; i < state.urls.size(); ++i) {
    *out << " " << state.urls[i] << " '"
         << (i < state.descriptions.size() ? state.descriptions[i] : "?") << "'";
  }
  for (const std::string& file : state.shortcut_files) *out << " file " << file;
  *out << "}";
}

namespace {

using test::FileGroup;
using test::OfferedDrag;
using test::Utf16;
using ::testing::ElementsAre;

DragState Pairs(std::vector<std::string> urls, std::vector<std::string> descriptions) {
  DragState state;
  state.accept = true;
  state.urls = std::move(urls);
  state.descriptions = std::move(descriptions);
  return state;
}

DragState Files(std::vector<std::string> files) {
  DragState state;
  state.accept = true;
  state.shortcut_files = std::move(files);
  return state;
}

const std::string kShortcut = "[InternetShortcut]\r\nURL=http://example.org/news\r\n";

TEST(EnterDrag, WhatEachOfferYields) {
  const std::uint32_t sized = static_cast<std::uint32_t>(kShortcut.size());
  const struct {
    const char* name;
    OfferedDrag drag;
    DragState expected;
  } cases[] = {
      {"nothing", OfferedDrag(), DragState()},
      {"text", OfferedDrag().Offer(kTextFormat, "HTTP://EXAMPLE.ORG/\r\nsecond"),
       Pairs({"HTTP://EXAMPLE.ORG/"}, {""})},
      {"https text", OfferedDrag().Offer(kTextFormat, "https://a/\nb"),
       Pairs({"https://a/"}, {""})},
      {"host name text", OfferedDrag().Offer(kTextFormat, "example.org/page"), DragState()},
      {"three shortcut files",
       OfferedDrag().Offer(
           kUriListFormat,
           "file:///d/One.url\r\nfile:///d/Two.URL\r\nfile:///d/Link%20three.desktop\r\n"),
       Files({"/d/One.url", "/d/Two.URL", "/d/Link three.desktop"})},
      {"a file of another kind refuses the list",
       OfferedDrag().Offer(kUriListFormat,
                           "file:///d/One.url\r\nfile:///d/Two.url\r\nfile:///d/notes.txt\r\n"),
       DragState()},
      {"a web URL among files refuses the list",
       OfferedDrag().Offer(kUriListFormat, "file:///d/One.url\r\nhttp://example.org/\r\n"),
       DragState()},
      {"a file on another host refuses the list",
       OfferedDrag().Offer(kUriListFormat, "file://far/d/One.url\r\n"), DragState()},
      {"a refused list leaves the text to be tried",
       OfferedDrag()
           .Offer(kUriListFormat, "file:///d/notes.txt\r\n")
           .Offer(kTextFormat, "http://from.text/"),
       Pairs({"http://from.text/"}, {""})},
      {"web URLs of a list, without descriptions",
       OfferedDrag().Offer(kUriListFormat, "http://a/\r\nmailto:x@y\r\nhttps://b/\r\n"),
       Pairs({"http://a/", "https://b/"}, {"", ""})},
      {"a list of other schemes leaves the text",
       OfferedDrag().Offer(kUriListFormat, "ftp://a/\r\n").Offer(kTextFormat, "http://t/"),
       Pairs({"http://t/"}, {""})},
      {"browser link with its title",
       OfferedDrag()
           .Offer(kMozUrlFormat, Utf16(u"https://example.org/\nExample Domain"))
           .Offer(kUriListFormat, "https://example.org/\r\n")
           .Offer(kTextFormat, "https://example.org/"),
       Pairs({"https://example.org/"}, {"Example Domain"})},
      {"browser link without a title", OfferedDrag().Offer(kMozUrlFormat, Utf16(u"http://a/\n")),
       Pairs({"http://a/"}, {""})},
      {"browser link of another scheme leaves the list",
       OfferedDrag()
           .Offer(kMozUrlFormat, Utf16(u"javascript:alert(1)\nx"))
           .Offer(kUriListFormat, "http://u/"),
       Pairs({"http://u/"}, {""})},
      {"virtual shortcuts",
       OfferedDrag()
           .Offer(kFileGroupDescriptorFormat,
                  FileGroup(4, {{sized, "News.url"}, {0, "Page.txt"}, {0, ""}, {0, "Gone.url"}}))
           .Contents({kShortcut, "<html>not a shortcut</html>",
                      "[InternetShortcut]\nURL=https://nameless/", std::nullopt})
           .Offer(kTextFormat, "http://not.taken/"),
       Pairs({"http://example.org/news", "https://nameless/"}, {"News", ""})},
      {"a virtual shortcut of another scheme is skipped",
       OfferedDrag()
           .Offer(kFileGroupDescriptorFormat, FileGroup(2, {{0, "Ftp.url"}, {0, "Web.url"}}))
           .Contents({"[InternetShortcut]\r\nURL=ftp://f/", "[InternetShortcut]\r\nURL=http://w/"}),
       Pairs({"http://w/"}, {"Web"})},
      {"a size below 24 does not count",
       OfferedDrag()
           .Offer(kFileGroupDescriptorFormat, FileGroup(1, {{23, "Short.url"}}))
           .Contents({kShortcut})
           .Offer(kTextFormat, "http://t/"),
       Pairs({"http://t/"}, {""})},
      {"no usable item leaves the text",
       OfferedDrag()
           .Offer(kFileGroupDescriptorFormat, FileGroup(1, {{0, "x.url"}}))
           .Contents({"plain"})
           .Offer(kTextFormat, "http://t/"),
       Pairs({"http://t/"}, {""})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OfferedDrag drag = c.drag;
    EXPECT_EQ(EnterDrag(drag), c.expected);
  }
}

// Keeps what a drop did, in order: each batch of pages as one call.
class RecordingSink final : public DropSink {
 public:
  void AddPages(const std::vector<LinkPair>& pages) override {
    std::string call = "add";
    for (const LinkPair& page : pages) call += " " + page.url + " '" + page.description + "'";
    calls.push_back(call);
  }
  void PromptNewPage(const std::string& url, const std::string& description) override {
    calls.push_back("prompt " + url + " '" + description + "'");
    if (during_prompt) during_prompt();
  }
  void RefuseShortcutFiles(const std::string& path, bool readable) override {
    calls.push_back(std::string(readable ? "no URL in " : "cannot read ") + path);
  }
  std::vector<std::string> calls;
  std::function<void()> during_prompt;
};

// One dialog at most, for the one URL of a drop that came without a title; every other
// drop is added in one batch.
TEST(Drop, OneUntitledUrlAsksSeveralAreAddedTogether) {
  const struct {
    const char* name;
    DragState state;
    std::vector<std::string> calls;
  } cases[] = {
      {"one untitled URL", Pairs({"http://a/"}, {""}), {"prompt http://a/ ''"}},
      {"one titled URL", Pairs({"http://a/"}, {"A"}), {"add http://a/ 'A'"}},
      {"five URLs of a list",
       Pairs({"http://one.example/", "http://two.example/news", "https://three.example/x/",
              "http://user:secret@four.example/", "HTTP://FIVE.EXAMPLE"},
             {"", "", "", "", ""}),
       {"add http://one.example/ 'one.example' http://two.example/news 'two.example/news'"
        " https://three.example/x/ 'three.example/x' http://user:secret@four.example/"
        " 'user:***@four.example' HTTP://FIVE.EXAMPLE 'FIVE.EXAMPLE'"}},
      {"titled and untitled links",
       Pairs({"http://a/", "http://b/c"}, {"A", ""}),
       {"add http://a/ 'A' http://b/c 'b/c'"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DragState state = c.state;
    RecordingSink sink;
    Drop(&state, sink);
    EXPECT_EQ(sink.calls, c.calls);
    EXPECT_EQ(state, DragState());
  }
}

TEST(Drop, TheDialogsEventLoopMayBringTheNextDrag) {
  DragState state = Pairs({"http://a/"}, {""});
  RecordingSink sink;
  // The dialog's event loop lets another drag enter and fill the state anew.
  sink.during_prompt = [&] { state = Pairs({"http://other.drag/"}, {"X"}); };
  Drop(&state, sink);
  EXPECT_THAT(sink.calls, ElementsAre("prompt http://a/ ''"));
  EXPECT_EQ(state, Pairs({"http://other.drag/"}, {"X"}));

  Drop(&state, sink);
  EXPECT_EQ(state, DragState());
  Drop(&state, sink);
  EXPECT_THAT(sink.calls, ElementsAre("prompt http://a/ ''", "add http://other.drag/ 'X'"));
}

class ShortcutFilesTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    test::WriteFileBytes(dir_.File(name), std::vector<std::uint8_t>(text.begin(), text.end()));
    return dir_.File(name);
  }
  DragState Enter(const std::vector<std::string>& paths) {
    std::string list;
    for (const std::string& path : paths) list += "file://" + path + "\r\n";
    OfferedDrag drag;
    drag.Offer(kUriListFormat, list);
    return EnterDrag(drag);
  }

  test::TempDir dir_;
};

TEST_F(ShortcutFilesTest, ReadAtTheDropAndAddedTogether) {
  const std::string one = Write("One.url", "[InternetShortcut]\r\nURL=http://one/\r\n");
  const std::string link =
      Write("Link to two.desktop", "[Desktop Entry]\nType=Link\nName=Two\nURL=https://two/\n");
  const std::string bare = Write("Bare.url", "[InternetShortcut]\r\nURL=www.three.example/\r\n");
  const std::string nameless = Write(".url", "[InternetShortcut]\r\nURL=http://four/x\r\n");
  DragState state = Enter({one, link, bare, nameless});
  ASSERT_EQ(state.shortcut_files.size(), 4u);

  Write("One.url", "[InternetShortcut]\r\nURL=http://one.changed/\r\n");  // read at the drop
  RecordingSink sink;
  Drop(&state, sink);
  EXPECT_THAT(sink.calls, ElementsAre("add http://one.changed/ 'One' https://two/ 'Two'"
                                      " http://www.three.example/ 'Bare' http://four/x 'four/x'"));
  EXPECT_EQ(state, DragState());
}

// A file that gives no page refuses the whole drop, as a file of another kind does, and
// the drop says which one.
TEST_F(ShortcutFilesTest, AFileThatGivesNoPageRefusesTheDrop) {
  const std::string good = Write("Good.url", "[InternetShortcut]\r\nURL=http://good/\r\n");
  const std::string fifo = dir_.File("Pipe.url");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir_.File("Folder.url");
  std::filesystem::create_directory(folder);
  const std::string zero = dir_.File("Zero.url");
  std::filesystem::create_symlink("/dev/zero", zero);
  const std::string loop = dir_.File("Loop.url");
  std::filesystem::create_symlink(loop, loop);
  const struct {
    std::string path;
    std::string call;
  } cases[] = {
      {fifo, "cannot read " + fifo},
      {folder, "cannot read " + folder},
      {zero, "cannot read " + zero},
      {loop, "cannot read " + loop},
      {dir_.File("Gone.url"), "cannot read " + dir_.File("Gone.url")},
      {Write("Empty.url", "[InternetShortcut]\r\n"), "no URL in " + dir_.File("Empty.url")},
      {Write("Blank.url", "[InternetShortcut]\r\nURL=\r\n"), "no URL in " + dir_.File("Blank.url")},
      {Write("Ftp.url", "[InternetShortcut]\r\nURL=ftp://f/\r\n"),
       "no URL in " + dir_.File("Ftp.url")},
      {Write("App.desktop", "[Desktop Entry]\nType=Application\nName=App\nExec=app\n"),
       "no URL in " + dir_.File("App.desktop")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    DragState state = Enter({good, c.path, good});
    ASSERT_TRUE(state.accept);
    RecordingSink sink;
    Drop(&state, sink);
    EXPECT_THAT(sink.calls, ElementsAre(c.call));
  }
}

TEST(Drop, AStateNotAcceptedAddsNothing) {
  DragState state;
  state.urls = {"http://a/"};
  state.descriptions = {"A"};
  RecordingSink sink;
  Drop(&state, sink);
  EXPECT_TRUE(sink.calls.empty());
  EXPECT_EQ(state, DragState());
}

}  // namespace
}  // namespace pw
