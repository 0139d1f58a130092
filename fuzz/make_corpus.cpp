// Writes the seed corpus of the fuzz targets from our own code: `make_corpus DIR`.
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "document/page_list.h"
#include "document/pages_file.h"
#include "exchange/drop_samples.h"
#include "model/archive.h"
#include "platform/prompt.h"
#include "platform/settings.h"
#include "silent_prompt.h"

namespace {

// Builds seed inputs in the layout each fuzz target cuts its bytes into, and writes them to one
// subdirectory per kind of input. Pages go through a real PageList and the program's own store
// functions, so those seeds follow the current format; the others are spelled out as text or put
// together from tagged sections. The subdirectories must exist beforehand, because opening an
// ofstream creates none. The empty pages file has to be stored before the first page is added.
void Write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

void Write(const std::string& path, const std::string& text) {
  // A literal passed here becomes a string that ends at its first NUL, so a seed with a NUL inside
  // has to be built with an explicit length.
  Write(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::unique_ptr<pw::PageRecord> Page(const std::string& url, const std::string& description) {
  auto page = std::make_unique<pw::PageRecord>();
  page->url = url;
  page->description = description;
  page->header = "HTTP/1.0 200 OK\r\nLast-modified: Tue, 14 Nov 1995 10:00:00 GMT\r\n";
  // The same date as in the header's Last-modified line, so that the record agrees with itself.
  page->signature = "Tue, 14 Nov 1995 10:00:00 GMT";
  page->first_scanned = 816343200;
  page->last_scanned = 816350000;
  page->changed = 1;
  page->frequency = pw::kWeekly;
  return page;
}

// One section of a drop_fuzz input: its tag, its 16-bit little-endian length, its bytes.
void AddSection(std::vector<std::uint8_t>* input, char tag,
                const std::vector<std::uint8_t>& bytes) {
  input->push_back(static_cast<std::uint8_t>(tag));
  // Low byte first: 300 bytes give 0x2C, 0x01. Two bytes count to 65535 at most, so a section has
  // to stay within that or the reader would cut it in the wrong place.
  input->push_back(static_cast<std::uint8_t>(bytes.size()));
  input->push_back(static_cast<std::uint8_t>(bytes.size() >> 8));
  input->insert(input->end(), bytes.begin(), bytes.end());
}

void AddSection(std::vector<std::uint8_t>* input, char tag, const std::string& text) {
  AddSection(input, tag, std::vector<std::uint8_t>(text.begin(), text.end()));
}

void WriteDropSeeds(const std::string& dir) {
  std::vector<std::uint8_t> link;
  // One link in three formats at once, the way a browser offers it; only this one carries a title.
  AddSection(&link, 'm', pw::test::Utf16(u"https://example.org/\nExample Domain"));
  AddSection(&link, 'u', "https://example.org/\r\n");
  AddSection(&link, 't', "https://example.org/");
  Write(dir + "/drop/browser_link.bin", link);

  std::vector<std::uint8_t> files;
  AddSection(&files, 'u', "file:///home/u/News.url\r\nfile:///home/u/Link%20to%20site.desktop\r\n");
  // drop_fuzz never opens the files named in the list, so the shortcut texts travel in sections of
  // their own.
  AddSection(&files, 's', "[InternetShortcut]\r\nURL=http://example.org/news\r\n");
  AddSection(&files, 's', "[Desktop Entry]\nType=Link\nName=Site\nURL[$e]=https://example.net/\n");
  Write(dir + "/drop/shortcut_files.bin", files);

  const std::string shortcut = "[InternetShortcut]\r\nURL=http://example.org/page\r\n";
  std::vector<std::uint8_t> group;
  // Three items: one with its true size and name, one with neither, one with a name only. The
  // contents sections below follow in the same order, since each goes to the next item; the third
  // item's are unavailable.
  AddSection(
      &group, 'g',
      pw::test::FileGroup(
          3, {{static_cast<std::uint32_t>(shortcut.size()), "Page.url"}, {0, ""}, {0, "x.url"}}));
  AddSection(&group, 'c', shortcut);
  AddSection(&group, 'c', "[InternetShortcut]\nURL=https://nameless.example/\n");
  AddSection(&group, 'n', "");
  Write(dir + "/drop/file_group.bin", group);

  std::vector<std::uint8_t> text;
  AddSection(&text, 'u', "file:///home/u/notes.txt\r\n");
  AddSection(&text, 't', "HTTP://EXAMPLE.ORG/\r\nsecond line");
  Write(dir + "/drop/text.bin", text);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  pw::platform::MemorySettings settings;
  pw::fuzz::SilentPrompt prompt;
  pw::ScanQueue queue(nullptr);
  pw::PageList doc(settings, prompt, queue);
  Write(dir + "/pages_file/empty.vgl", pw::StorePagesFile(doc.pages()));
  doc.AddPageRecord(Page("http://example.org/", "Example"));
  // A description of 300 bytes is longer than a single length byte can count.
  doc.AddPageRecord(Page("https://example.net/news?x=1", std::string(300, 'd')));
  Write(dir + "/pages_file/two_pages.vgl", pw::StorePagesFile(doc.pages()));

  pw::ArchiveWriter record;
  doc.pages().front()->Write(record);
  Write(dir + "/record/page.bin", record.bytes());
  Write(dir + "/clipboard/page.bin", record.bytes());
  std::vector<std::uint8_t> longer = record.bytes();
  // Growing the vector fills it with zeros. clipboard_fuzz demands that nothing is left after the
  // record in a block that becomes a page.
  longer.resize(4096);
  Write(dir + "/clipboard/page_with_zeros_after_it.bin", longer);
  Write(dir + "/clipboard/text.txt", "  www.example.com/page\r\nsecond line");

  Write(dir + "/response/last_modified.txt",
        "HTTP/1.0 200 OK\r\nLast-modified: Tue, 14 Nov 1995 10:00:00 GMT\r\n\r\n<html>\r\n");
  // response_fuzz sets keep_local_copy from the low bit of the first byte: 1 sets it, while the
  // 'H' (0x48) that starts the other responses leaves it clear.
  Write(dir + "/response/crc.txt",
        "\x01HTTP/1.0 200 OK\r\nDate: Mon, 01 Jan 1996 00:00:00 GMT\r\n\r\n<p>visitor 123</p>\r\n");
  Write(dir + "/response/redirect.txt", "HTTP/1.0 302 Found\r\nLocation: ../moved?q\r\n\r\n");
  // Two LFs in a row are one line end by the rule in response_fuzz, so no empty line parts header
  // from body here.
  Write(dir + "/response/lf_only.txt", "HTTP/1.0 200 OK\nURI: <x>\n\n<html>\n");

  Write(dir + "/url/relative.txt", "example.org/dir/page?q=1\n../moved#top");
  Write(dir + "/url/network_path.txt", "h:8080\n//cdn.example.net/x");
  Write(dir + "/url/absolute.txt", "h/a/b\nhttps://other/");
  Write(dir + "/url/userinfo_ipv6.txt", "user:p%40ss@[::1]:8080/a?b#c\nhttp://[2001:db8::1]/x");
  Write(dir + "/proxy/plain.txt",
        "http://proxy.example:3128\nhttp://me:s%40cret@[::1]:3129/\n"
        "localhost,.corp.example 10.0.0.0/8,[fd00::1],*.dev.example\n"
        "https://wiki.corp.example/x");
  Write(dir + "/proxy/unusable.txt", "socks5://p:1080\nproxy:31x8\n*\nhttp://10.1.2.3/");
  // The blank and the CR LF in the target must not reach the request as a separator or an extra
  // header line.
  Write(dir + "/url/idna.txt", "B\u00fccher.example:81/dir/\n../x y\r\nX: 1");

  Write(dir + "/bookmarks/export.html",
        "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n"
        "    <DT><H3 ADD_DATE=\"1700000000\">Folder</H3>\n    <DL><p>\n"
        "        <DT><A HREF=\"https://example.org/\" ADD_DATE=\"1700000001\" "
        "LAST_VISIT=\"1700000002\" "
        "ICON=\"data:image/png;base64,iVBORw0KGgo=\">Example</A>\n"
        "        <DT><a href=\"http://example.net/\" add_date=1700000003>Net</a>\n"
        "    </DL><p>\n</DL><p>\n");
  WriteDropSeeds(dir);

  Write(dir + "/readable_text/page.txt",
        "text/html; charset=iso-8859-1\n<html><head><title>T</title><style>p{}</style></head>"
        "<body><h1>Caf\xE9</h1><p>a&amp;b&nbsp;c<br>d</p><pre> x\n  y</pre><table><tr><td>1"
        "</td><td>2</td></tr></table><script>s()</script></body></html>");
  // The first line names no charset; only the meta element does.
  Write(dir + "/readable_text/meta.txt",
        "text/html\n<meta http-equiv=Content-Type content='text/html; charset=koi8-r'><p>\xF0");
  // Neither 0xC3 before a blank nor 0xFF is valid UTF-8, yet the readable text must be.
  Write(dir + "/readable_text/plain.txt", "text/plain; charset=utf-8\nline\r\nbad \xC3 \xFF\n");
  Write(dir + "/readable_text/xml.txt",
        "application/rss+xml\n<?xml version='1.0' encoding='iso-8859-2'?><rss>\xB1</rss>");
  // The length keeps the text after the NUL. The first byte gives a context of 4 % 8 - 1 = 3.
  Write(dir + "/compare/lines.txt",
        std::string("\x04line 1\nprice 10 euro\nline 3\ngone\n\0line 1\nprice 12 euro\n"
                    "line 3\nadded here\n",
                    74));
  // Context 1 % 8 - 1 = 0, and a new text without a final newline.
  Write(dir + "/compare/words.txt", std::string("\x01  a b c d\n\0  a c d e", 21));
  return 0;
}
