#pragma once

#include <libxml/tree.h>

#include <string>
#include <string_view>
#include <vector>

namespace pw::compare {

// An HTML page parsed by libxml2's HTML parser, which repairs any markup into a tree. The
// bytes are decoded first, in the charset of the Content-Type header when it names one that
// can be decoded, else the one the page's meta element names, else UTF-8 when they are valid
// UTF-8, else windows-1252 (see DecodeToUtf8); the parser then reads that UTF-8 and ignores
// the page's own charset hints. It never touches the network and loads no external entity
// or DTD, and reports no errors: any bytes give a document, an empty page one without a
// root. Every text in the tree is valid UTF-8. libxml2's limits hold: elements nested more
// than 256 deep end the parse there (so hostile nesting costs linear time), and a long text
// is stored as several text nodes side by side, a megabyte or so each.
//
// Owns the tree and frees it when destroyed; movable, not copyable. Any thread may parse;
// a document is used and destroyed on the thread that parsed it (its names live in that
// thread's parser, which the thread's next parse goes on filling), and its nodes live as
// long as it does.
class HtmlDocument {
 public:
  // `content_type` is the response's Content-Type value ("text/html; charset=utf-8"), or ""
  // when there was none.
  static HtmlDocument Parse(std::string_view bytes, std::string_view content_type = {});

  HtmlDocument() = default;
  HtmlDocument(HtmlDocument&& other) noexcept;
  HtmlDocument& operator=(HtmlDocument&& other) noexcept;
  HtmlDocument(const HtmlDocument&) = delete;
  HtmlDocument& operator=(const HtmlDocument&) = delete;
  ~HtmlDocument();

  // The libxml2 document (for XPath contexts), null when nothing was parsed.
  xmlDoc* Doc() const { return doc_; }
  // The html element, or null.
  xmlNode* Root() const;
  // The charset the bytes were read in ("utf-8", "windows-1252", ...).
  const std::string& Charset() const { return charset_; }

 private:
  xmlDoc* doc_ = nullptr;
  std::string charset_;
};

// Collects the readable text of nodes, one block per line: each block element (p, div,
// h1-h6, li, dt, dd, blockquote, section, title...) and each br starts a new line, and
// inside a block every run of white space (no-break spaces too) is one space, with none at
// either end of a line. Lines of a pre (also listing, xmp, textarea) stay lines, their
// spaces kept. The cells of a table row share the row's line, joined by " | "; a cell with
// a block inside it breaks the line, and empty cells are left out. script, style, noscript,
// template, comments and processing instructions give no text. Empty lines are left out;
// every line ends with '\n'.
//
// The walk goes through the tree without recursion, so no depth of nesting can exhaust the
// stack, and takes time linear in the tree. Nodes given to Add may be any kind: a document,
// an element (its text and its descendants'), a text node.
class BlockTextWriter {
 public:
  // Adds the text of `node` and everything beneath it; a block of its own when `node` is a
  // block element, else running on from the text added before.
  void Add(const xmlNode* node);
  // Ends the current line.
  void Break();
  // The text so far (the current line ended), leaving the writer empty.
  std::string Take();

 private:
  void Enter(const xmlNode* node, bool* descend);
  void Leave(const xmlNode* node);
  void AppendText(std::string_view text);

  enum class Pending { kNothing, kSpace, kCell };
  std::string text_;                     // finished lines
  std::string line_;                     // the line being written, without trailing white space
  Pending pending_ = Pending::kNothing;  // what goes before the next visible character
  int preformatted_ = 0;                 // how many pre-like elements the walk is inside
  std::vector<int> row_cells_;           // cells met so far in each open table row
};

// The readable text of `node` and everything beneath it (see BlockTextWriter).
std::string BlockText(const xmlNode* node);

}  // namespace pw::compare
