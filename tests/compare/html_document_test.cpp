/*
 * Checks how an HTML page is decoded, parsed and turned into plain text with one block per line.
 * HtmlDocument::Parse picks a charset from the bytes and the content type and owns the resulting
 * libxml2 tree; BlockText, or a BlockTextWriter fed subtree by subtree, walks that tree. Nodes
 * taken from the tree are borrowed, so the document has to stay alive while they are read. The
 * remaining tests cover extreme nesting, parsing many pages on one thread, and the moving of a
 * document.
 */
#include "compare/html_document.h"

#include <gtest/gtest.h>
#include <libxml/xpath.h>

#include <string>
#include <thread>
#include <vector>

#include "compare/text_decoding.h"

namespace pw::compare {
namespace {

std::string TextOf(std::string_view html, std::string_view content_type = "text/html") {
  const HtmlDocument document = HtmlDocument::Parse(html, content_type);
  // libxml2 lays out the start of a document like that of a node, so the document itself can be
  // the start of the walk. Starting there and not at the root element also takes in what stands
  // beside the root.
  return BlockText(reinterpret_cast<const xmlNode*>(document.Doc()));
}

TEST(BlockText, OneBlockPerLine) {
  // Runs of white space, non-breaking ones included, shrink to one blank, and blocks without text
  // leave no line. Preformatted text keeps its leading blanks but loses trailing ones and empty
  // lines. Cells of a row are joined by " | " with empty cells left out, but a cell that holds a
  // block ends its line instead.
  const struct {
    const char* html;
    const char* text;
  } cases[] = {
      {"<p>One</p><p>Two</p>", "One\nTwo\n"},
      {"<div>  spread \n\t over   lines  </div>", "spread over lines\n"},
      {"<h1>Title</h1>text after<h2>Sub</h2>", "Title\ntext after\nSub\n"},
      {"<ul><li>a</li><li>b <b>bold</b>er</li></ul>", "a\nb bolder\n"},
      {"line one<br>line two<br/><br>line three", "line one\nline two\nline three\n"},
      {"<dl><dt>term</dt><dd>meaning</dd></dl>", "term\nmeaning\n"},
      {"<blockquote>quoted</blockquote><section>part</section>", "quoted\npart\n"},
      {"<p>a&amp;b &lt;c&gt; &eacute;&#233;&#x20AC; caf&nbsp;&nbsp;au</p>",
       "a&b <c> \xC3\xA9\xC3\xA9\xE2\x82\xAC caf au\n"},
      {"<p>shown<script>var hidden = 1;</script><style>p{}</style>"
       "<noscript>no</noscript><template><p>t</p></template><!-- note --></p>",
       "shown\n"},
      {"<html><head><title>Page</title><script>x()</script></head><body>Body</body></html>",
       "Page\nBody\n"},
      {"<pre>  indented\n\n    more  \nlast</pre>after", "  indented\n    more\nlast\nafter\n"},
      {"<table><tr><th>Name</th><th>Price</th></tr><tr><td>Tea</td><td> 3 </td></tr></table>",
       "Name | Price\nTea | 3\n"},
      {"<table><tr><td>a</td><td></td><td>c</td></tr></table>", "a | c\n"},
      {"<table><tr><td><p>in a block</p></td><td>next</td></tr></table>", "in a block\nnext\n"},
      {"<p>   </p><div></div><p>only</p>", "only\n"},
      {"<span>a</span> <span>b</span><span>c</span>", "a bc\n"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(TextOf(c.html), c.text);
  }
}

TEST(BlockText, SubtreesRunOnOrBreak) {
  const HtmlDocument document =
      HtmlDocument::Parse("<div id=a>first <b>bold</b></div><span id=b>inline</span><p>p</p>");
  xmlXPathContextPtr context = xmlXPathNewContext(document.Doc());
  // The union comes back in document order, not in the order of its parts. The result points into
  // the document's nodes, so it must not be used after the document is gone.
  xmlXPathObjectPtr found =
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>("//b|//span|//p"), context);
  ASSERT_NE(found, nullptr);
  // The indexes 0 to 2 used below rely on this count, so the test stops here if it is wrong.
  ASSERT_EQ(xmlXPathNodeSetGetLength(found->nodesetval), 3);
  BlockTextWriter writer;
  for (int i = 0; i < 3; ++i) writer.Add(xmlXPathNodeSetItem(found->nodesetval, i));
  // b and span are inline and run together; p is a block of its own.
  EXPECT_EQ(writer.Take(), "boldinline\np\n");
  writer.Add(xmlXPathNodeSetItem(found->nodesetval, 0));
  // Ends the line between two inline subtrees that would otherwise run together as "boldinline".
  writer.Break();
  writer.Add(xmlXPathNodeSetItem(found->nodesetval, 1));
  EXPECT_EQ(writer.Take(), "bold\ninline\n");
  EXPECT_EQ(BlockText(document.Root()), "first bold\ninline\np\n");
  xmlXPathFreeObject(found);
  xmlXPathFreeContext(context);
}

TEST(HtmlDocument, Charset) {
  const struct {
    // A std::string and not a pointer, because the UTF-16 case has zero bytes inside. Its length
    // of 18 is a two-byte mark and eight characters of two bytes each.
    std::string bytes;
    const char* content_type;
    // The charset finally used, in lower case. A byte order mark wins over the header and the
    // header over a meta element. With none of them, bytes that are valid UTF-8 are read as such
    // and others as windows-1252, so a lone \xE9 still becomes a letter.
    const char* charset;
    const char* text;
  } cases[] = {
      {"<p>caf\xE9</p>", "text/html; charset=ISO-8859-1", "windows-1252", "caf\xC3\xA9\n"},
      {"<p>\x93quoted\x94</p>", "text/html;charset=\"iso-8859-1\"", "windows-1252",
       "\xE2\x80\x9Cquoted\xE2\x80\x9D\n"},
      // The header wins over the page's own meta element.
      {"<meta charset=iso-8859-1><p>caf\xC3\xA9</p>", "text/html; charset=utf-8", "utf-8",
       "caf\xC3\xA9\n"},
      {"<meta charset=\"windows-1251\"><p>\xCF\xF0\xE8</p>", "text/html", "windows-1251",
       "\xD0\x9F\xD1\x80\xD0\xB8\n"},
      {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-2\">"
       "<p>\xB1</p>",
       "", "iso-8859-2", "\xC4\x85\n"},
      // A label for a smaller charset reads the pages written in its larger one.
      {"<p>\x87\x40\x82\xA0</p>", "text/html; charset=Shift_JIS", "cp932",
       "\xE2\x91\xA0\xE3\x81\x82\n"},
      // A name nothing can decode is passed over for the next source.
      {"<meta charset=koi8-r><p>\xF0</p>", "text/html; charset=no-such-thing", "koi8-r",
       "\xD0\x9F\n"},
      {"<p>caf\xC3\xA9</p>", "text/html", "utf-8", "caf\xC3\xA9\n"},
      {"<p>caf\xE9</p>", "text/html", "windows-1252", "caf\xC3\xA9\n"},
      // Bytes that are not valid in the named charset become U+FFFD.
      {"<p>a\xFF"
       "b</p>",
       "text/html; charset=utf-8", "utf-8",
       "a\xEF\xBF\xBD"
       "b\n"},
      {"\xEF\xBB\xBF<p>bom</p>", "text/html; charset=iso-8859-1", "utf-8", "bom\n"},
      {std::string("\xFF\xFE<\0p\0>\0\xE9\0<\0/\0p\0>\0", 18), "text/html", "utf-16le",
       "\xC3\xA9\n"},
      // A page that says UTF-16 in a meta element was readable as ASCII: it is not.
      {"<meta charset=utf-16><p>plain</p>", "text/html", "utf-8", "plain\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const HtmlDocument document = HtmlDocument::Parse(c.bytes, c.content_type);
    EXPECT_EQ(document.Charset(), c.charset);
    const std::string text = BlockText(reinterpret_cast<const xmlNode*>(document.Doc()));
    EXPECT_EQ(text, c.text);
    // Holds for each case, the one with an undecodable byte included, since the replacement
    // character is itself valid.
    EXPECT_TRUE(IsValidUtf8(text));
  }
}

TEST(HtmlDocument, DeepNestingIsCutByTheParser) {
  constexpr int kDepth = 100'000;
  std::string html;
  for (int i = 0; i < kDepth; ++i) html += "<div><span>";
  html += "deep";
  for (int i = 0; i < kDepth; ++i) html += "</span></div>";
  const HtmlDocument document = HtmlDocument::Parse(html, "text/html");
  int depth = 0;
  // Goes down by first children alone. The exact limit is the parser's own, so the test asks only
  // for fewer than 1,000 levels out of the 200,000 elements written.
  for (const xmlNode* node = document.Root(); node != nullptr; node = node->children) ++depth;
  EXPECT_LT(depth, 1000);
  EXPECT_TRUE(IsValidUtf8(BlockText(reinterpret_cast<const xmlNode*>(document.Doc()))));
}

TEST(BlockText, WalksAnyDepthWithoutRecursion) {
  // Built by hand, as the parser stops far sooner: a walk that recursed would overflow.
  constexpr int kDepth = 100'000;
  // This tree belongs to the test and not to an HtmlDocument, so xmlFreeDoc below has to release
  // it with all its nodes.
  xmlDoc* doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
  xmlNode* node = xmlNewNode(nullptr, reinterpret_cast<const xmlChar*>("div"));
  xmlDocSetRootElement(doc, node);
  for (int i = 0; i < kDepth; ++i) {
    // Each level gets a b element ahead of the next level. One in 10,000 holds an "x", ten in all,
    // so the text stays short however deep the tree is.
    xmlNewTextChild(node, nullptr, reinterpret_cast<const xmlChar*>("b"),
                    reinterpret_cast<const xmlChar*>(i % 10000 == 0 ? "x" : ""));
    // node moves down to the new child, alternating span and div. The divs between one "x" and the
    // next put each on its own line, which gives the "x\nx\n" checked below.
    node = xmlNewChild(node, nullptr, reinterpret_cast<const xmlChar*>(i % 2 ? "div" : "span"),
                       nullptr);
  }
  xmlNodeAddContent(node, reinterpret_cast<const xmlChar*>("deep"));
  const std::string text = BlockText(xmlDocGetRootElement(doc));
  EXPECT_EQ(text.substr(0, 4), "x\nx\n");
  EXPECT_EQ(text.substr(text.size() - 5), "deep\n");
  xmlFreeDoc(doc);
}

// One thread's parses share its parser: what a page gives must not depend on the pages
// parsed before it, broken ones included, nor on the parser being replaced meanwhile (the
// page with many names), and a document outlives the parser that made it.
TEST(HtmlDocument, APageParsesAloneWhateverWasParsedBefore) {
  std::string many_names = "<body>";
  for (int i = 0; i < 30000; ++i) many_names += "<x" + std::to_string(i) + ">";
  many_names += "names</body>";
  const struct {
    std::string bytes;
    const char* content_type;
  } pages[] = {
      {"<p>One</p><p>Two &amp; three</p>", "text/html"},
      {"<p>before<script>var open = '<p>never", "text/html"},
      {"<p>before<!-- a comment never closed <p>x", "text/html"},
      {"<div><textarea>open  text", "text/html"},
      {"<table><tr><td>cell<td>next", "text/html"},
      {"<p>caf\xE9</p>", "text/html; charset=iso-8859-1"},
      {"<meta charset=windows-1251><p>\xCF\xF0\xE8</p>", "text/html"},
      {many_names, "text/html"},
      {"<?xml version=\"1.0\" encoding=\"utf-16\"?><p>said utf-16</p>", "text/html"},
      {"", "text/html"},
      {"<pre>  kept\n  lines</pre><p>after</p>", "text/html"},
  };
  // Each page as the first parse of a thread of its own.
  std::vector<std::string> alone;
  for (const auto& page : pages) {
    // A new thread has parsed nothing before. Joining it at once keeps the threads from
    // overlapping, so alone needs no lock and alone[i] belongs to pages[i].
    std::thread([&] {
      const HtmlDocument document = HtmlDocument::Parse(page.bytes, page.content_type);
      alone.push_back(document.Charset() + ": " +
                      BlockText(reinterpret_cast<const xmlNode*>(document.Doc())));
    }).join();
  }
  // In the second round even the first page follows all the others on this thread.
  for (int round = 0; round < 2; ++round) {
    // The documents are collected first and read afterwards, so each is read when the later pages
    // have already been parsed.
    std::vector<HtmlDocument> documents;
    for (const auto& page : pages) {
      documents.push_back(HtmlDocument::Parse(page.bytes, page.content_type));
    }
    for (std::size_t i = 0; i < documents.size(); ++i) {
      // Cut to 60 bytes because one page holds 30,000 tags and would drown a failure message.
      SCOPED_TRACE(pages[i].bytes.substr(0, 60));
      EXPECT_EQ(documents[i].Charset() + ": " +
                    BlockText(reinterpret_cast<const xmlNode*>(documents[i].Doc())),
                alone[i]);
    }
  }
  // The loop compares results only with one another. This literal ties them to real text, so that
  // empty results all round would not pass.
  EXPECT_EQ(alone[0], "utf-8: One\nTwo & three\n");
}

TEST(HtmlDocument, MovesOwnership) {
  HtmlDocument first = HtmlDocument::Parse("<p>one</p>");
  HtmlDocument second = std::move(first);
  EXPECT_EQ(first.Doc(), nullptr);  // NOLINT(bugprone-use-after-move): moved-from is empty
  EXPECT_EQ(BlockText(second.Root()), "one\n");
  // Assigns over a document that is already held; the text of the old tree must not show
  // afterwards.
  second = HtmlDocument::Parse("<p>two</p>");
  EXPECT_EQ(BlockText(second.Root()), "two\n");
  EXPECT_EQ(HtmlDocument().Root(), nullptr);
}

}  // namespace
}  // namespace pw::compare
