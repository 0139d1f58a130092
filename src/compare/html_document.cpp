#include "compare/html_document.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <mutex>

#include "compare/text_decoding.h"

namespace pw::compare {

namespace {

// libxml2 sets up its global tables on first use; doing that once before any parse keeps
// parses on several threads from racing to do it.
void InitLibxml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

enum class Role {
  kInline,   // text runs on
  kSkipped,  // nothing inside is text
  kBlock,    // a line of its own
  kBreak,    // br: ends the line
  kPre,      // a block whose lines and spaces are kept
  kRow,      // a table row: its cells share a line
  kCell,     // td, th
};

Role RoleOf(const xmlNode* node) {
  const char* name = reinterpret_cast<const char*>(node->name);
  if (name == nullptr) return Role::kInline;
  struct Entry {
    const char* name;
    Role role;
  };
  // The HTML parser gives element names in lower case.
  static constexpr Entry kRoles[] = {
      {"script", Role::kSkipped},   {"style", Role::kSkipped},  {"noscript", Role::kSkipped},
      {"template", Role::kSkipped}, {"iframe", Role::kSkipped}, {"object", Role::kSkipped},
      {"embed", Role::kSkipped},    {"svg", Role::kSkipped},    {"math", Role::kSkipped},
      {"meta", Role::kSkipped},     {"link", Role::kSkipped},   {"base", Role::kSkipped},
      {"br", Role::kBreak},         {"pre", Role::kPre},        {"listing", Role::kPre},
      {"xmp", Role::kPre},          {"plaintext", Role::kPre},  {"textarea", Role::kPre},
      {"tr", Role::kRow},           {"td", Role::kCell},        {"th", Role::kCell},
      {"p", Role::kBlock},          {"div", Role::kBlock},      {"h1", Role::kBlock},
      {"h2", Role::kBlock},         {"h3", Role::kBlock},       {"h4", Role::kBlock},
      {"h5", Role::kBlock},         {"h6", Role::kBlock},       {"li", Role::kBlock},
      {"ul", Role::kBlock},         {"ol", Role::kBlock},       {"dl", Role::kBlock},
      {"dt", Role::kBlock},         {"dd", Role::kBlock},       {"blockquote", Role::kBlock},
      {"section", Role::kBlock},    {"article", Role::kBlock},  {"aside", Role::kBlock},
      {"header", Role::kBlock},     {"footer", Role::kBlock},   {"nav", Role::kBlock},
      {"main", Role::kBlock},       {"address", Role::kBlock},  {"figure", Role::kBlock},
      {"figcaption", Role::kBlock}, {"table", Role::kBlock},    {"caption", Role::kBlock},
      {"thead", Role::kBlock},      {"tbody", Role::kBlock},    {"tfoot", Role::kBlock},
      {"form", Role::kBlock},       {"fieldset", Role::kBlock}, {"legend", Role::kBlock},
      {"hr", Role::kBlock},         {"details", Role::kBlock},  {"summary", Role::kBlock},
      {"dialog", Role::kBlock},     {"center", Role::kBlock},   {"menu", Role::kBlock},
      {"dir", Role::kBlock},        {"hgroup", Role::kBlock},   {"option", Role::kBlock},
      {"optgroup", Role::kBlock},   {"title", Role::kBlock},    {"body", Role::kBlock},
      {"html", Role::kBlock},       {"head", Role::kBlock},     {"frameset", Role::kBlock},
      {"noframes", Role::kBlock},   {"search", Role::kBlock},
  };
  for (const Entry& entry : kRoles) {
    if (std::strcmp(entry.name, name) == 0) return entry.role;
  }
  return Role::kInline;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// libxml2 stops parsing at a text node of more than 10,000,000 bytes. Its option to lift that
// lifts its depth limit too, which keeps hostile nesting from costing quadratic time, so
// instead an empty comment goes into every long stretch of text, once a megabyte: the parser
// makes text nodes on either side, which the walk joins again. It goes before a blank, or,
// in a stretch without blanks, before a character that neither continues an entity
// ("&amp;") nor continues a character.
std::string SplitLongText(std::string text) {
  constexpr std::size_t kStretch = 1024 * 1024;
  if (text.size() <= kStretch) return text;
  std::string split;
  split.reserve(text.size() + text.size() / kStretch * 8);
  std::size_t run = 0;  // bytes since the last '<' or '>'
  int entity = -1;      // bytes of the entity being read since its '&', or -1
  for (const char c : text) {
    if (c == '<' || c == '>') run = 0;
    const bool continues_entity =
        entity >= 0 && entity < 40 &&
        (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '#' || c == ';');
    const bool lead = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (run >= kStretch && !continues_entity && (IsBlank(c) || (run >= 2 * kStretch && lead))) {
      split.append("<!---->");
      run = 0;
    }
    split.push_back(c);
    ++run;
    if (c == '&') {
      entity = 0;
    } else if (continues_entity && c != ';') {
      ++entity;
    } else {
      entity = -1;
    }
  }
  return split;
}

}  // namespace

HtmlDocument HtmlDocument::Parse(std::string_view bytes, std::string_view content_type) {
  InitLibxml();
  std::string charset = CanonicalCharset(CharsetOfContentType(content_type));
  if (charset.empty()) charset = CanonicalCharset(CharsetOfMeta(bytes));
  HtmlDocument document;
  const std::string text = SplitLongText(DecodeToUtf8(bytes, charset, &document.charset_));
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return document;
  // The parser's own charset hints are off: the text is UTF-8 now, whatever the page says.
  constexpr int kOptions = HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                           HTML_PARSE_RECOVER | HTML_PARSE_IGNORE_ENC | HTML_PARSE_COMPACT;
  document.doc_ =
      htmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", kOptions);
  return document;
}

HtmlDocument::HtmlDocument(HtmlDocument&& other) noexcept
    : doc_(other.doc_), charset_(std::move(other.charset_)) {
  other.doc_ = nullptr;
}

HtmlDocument& HtmlDocument::operator=(HtmlDocument&& other) noexcept {
  if (this != &other) {
    if (doc_ != nullptr) xmlFreeDoc(doc_);
    doc_ = other.doc_;
    other.doc_ = nullptr;
    charset_ = std::move(other.charset_);
  }
  return *this;
}

HtmlDocument::~HtmlDocument() {
  if (doc_ != nullptr) xmlFreeDoc(doc_);
}

xmlNode* HtmlDocument::Root() const {
  return doc_ == nullptr ? nullptr : xmlDocGetRootElement(doc_);
}

void BlockTextWriter::Add(const xmlNode* node) {
  if (node == nullptr) return;
  const xmlNode* current = node;
  while (true) {
    bool descend = false;
    Enter(current, &descend);
    if (descend && current->children != nullptr) {
      current = current->children;
      continue;
    }
    // Leave this node and every ancestor whose last child it is, up to `node`.
    while (true) {
      if (descend) Leave(current);
      if (current == node) return;
      if (current->next != nullptr) {
        current = current->next;
        break;
      }
      current = current->parent;
      descend = true;  // an ancestor was entered, or the walk would not be below it
      if (current == nullptr) return;
    }
  }
}

void BlockTextWriter::Enter(const xmlNode* node, bool* descend) {
  switch (node->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
      if (node->content != nullptr) AppendText(reinterpret_cast<const char*>(node->content));
      return;
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
    case XML_DOCUMENT_FRAG_NODE:
      *descend = true;
      return;
    case XML_ELEMENT_NODE:
      break;
    default:  // comments, processing instructions, DTDs...
      return;
  }
  switch (RoleOf(node)) {
    case Role::kSkipped:
      return;
    case Role::kInline:
      break;
    case Role::kBlock:
    case Role::kBreak:
      Break();
      break;
    case Role::kPre:
      Break();
      ++preformatted_;
      break;
    case Role::kRow:
      Break();
      row_cells_.push_back(0);
      break;
    case Role::kCell:
      if (!row_cells_.empty() && row_cells_.back()++ > 0 && !line_.empty())
        pending_ = Pending::kCell;
      break;
  }
  *descend = true;
}

void BlockTextWriter::Leave(const xmlNode* node) {
  if (node->type != XML_ELEMENT_NODE) return;
  switch (RoleOf(node)) {
    case Role::kBlock:
      Break();
      break;
    case Role::kPre:
      Break();
      --preformatted_;
      break;
    case Role::kRow:
      Break();
      row_cells_.pop_back();
      break;
    default:
      break;
  }
}

void BlockTextWriter::AppendText(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    const bool no_break_space = c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0';
    if (preformatted_ > 0 && (c == '\n' || c == '\r')) {
      if (c == '\n') Break();
      ++i;
      continue;
    }
    if (IsBlank(c) || no_break_space) {
      if (preformatted_ > 0) {
        line_.push_back(c == '\t' ? '\t' : ' ');
      } else if (pending_ == Pending::kNothing) {
        pending_ = Pending::kSpace;
      }
      i += no_break_space ? 2 : 1;
      continue;
    }
    // Visible text: what was pending goes first, unless the line is still empty.
    if (!line_.empty()) {
      if (pending_ == Pending::kCell) {
        line_.append(" | ");
      } else if (pending_ == Pending::kSpace) {
        line_.push_back(' ');
      }
    }
    pending_ = Pending::kNothing;
    std::size_t end = i + 1;
    while (end < text.size() && !IsBlank(text[end]) && text[end] != '\xC2') ++end;
    line_.append(text.substr(i, end - i));
    i = end;
  }
}

void BlockTextWriter::Break() {
  while (!line_.empty() && (line_.back() == ' ' || line_.back() == '\t')) line_.pop_back();
  if (!line_.empty()) {
    text_.append(line_);
    text_.push_back('\n');
    line_.clear();
  }
  pending_ = Pending::kNothing;
}

std::string BlockTextWriter::Take() {
  Break();
  std::string text = std::move(text_);
  text_.clear();
  preformatted_ = 0;
  row_cells_.clear();
  return text;
}

std::string BlockText(const xmlNode* node) {
  BlockTextWriter writer;
  writer.Add(node);
  return writer.Take();
}

}  // namespace pw::compare
