#include "compare/html_document.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <iterator>
#include <memory>
#include <mutex>
#include <string_view>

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

struct RoleEntry {
  std::string_view name;
  Role role;
};

// Sorted by name, for a binary search: every element of a page is looked up on its way in
// and out of the walk.
constexpr RoleEntry kRoles[] = {
    {"address", Role::kBlock},    {"article", Role::kBlock},    {"aside", Role::kBlock},
    {"base", Role::kSkipped},     {"blockquote", Role::kBlock}, {"body", Role::kBlock},
    {"br", Role::kBreak},         {"caption", Role::kBlock},    {"center", Role::kBlock},
    {"dd", Role::kBlock},         {"details", Role::kBlock},    {"dialog", Role::kBlock},
    {"dir", Role::kBlock},        {"div", Role::kBlock},        {"dl", Role::kBlock},
    {"dt", Role::kBlock},         {"embed", Role::kSkipped},    {"fieldset", Role::kBlock},
    {"figcaption", Role::kBlock}, {"figure", Role::kBlock},     {"footer", Role::kBlock},
    {"form", Role::kBlock},       {"frameset", Role::kBlock},   {"h1", Role::kBlock},
    {"h2", Role::kBlock},         {"h3", Role::kBlock},         {"h4", Role::kBlock},
    {"h5", Role::kBlock},         {"h6", Role::kBlock},         {"head", Role::kBlock},
    {"header", Role::kBlock},     {"hgroup", Role::kBlock},     {"hr", Role::kBlock},
    {"html", Role::kBlock},       {"iframe", Role::kSkipped},   {"legend", Role::kBlock},
    {"li", Role::kBlock},         {"link", Role::kSkipped},     {"listing", Role::kPre},
    {"main", Role::kBlock},       {"math", Role::kSkipped},     {"menu", Role::kBlock},
    {"meta", Role::kSkipped},     {"nav", Role::kBlock},        {"noframes", Role::kBlock},
    {"noscript", Role::kSkipped}, {"object", Role::kSkipped},   {"ol", Role::kBlock},
    {"optgroup", Role::kBlock},   {"option", Role::kBlock},     {"p", Role::kBlock},
    {"plaintext", Role::kPre},    {"pre", Role::kPre},          {"script", Role::kSkipped},
    {"search", Role::kBlock},     {"section", Role::kBlock},    {"style", Role::kSkipped},
    {"summary", Role::kBlock},    {"svg", Role::kSkipped},      {"table", Role::kBlock},
    {"tbody", Role::kBlock},      {"td", Role::kCell},          {"template", Role::kSkipped},
    {"textarea", Role::kPre},     {"tfoot", Role::kBlock},      {"th", Role::kCell},
    {"thead", Role::kBlock},      {"title", Role::kBlock},      {"tr", Role::kRow},
    {"ul", Role::kBlock},         {"xmp", Role::kPre},
};

constexpr bool RolesSorted() {
  for (std::size_t i = 1; i < std::size(kRoles); ++i) {
    if (!(kRoles[i - 1].name < kRoles[i].name)) return false;
  }
  return true;
}
static_assert(RolesSorted(), "kRoles must stay sorted by name");

Role RoleOf(const xmlNode* node) {
  const char* name = reinterpret_cast<const char*>(node->name);
  if (name == nullptr) return Role::kInline;
  // The HTML parser gives element names in lower case.
  const std::string_view wanted(name);
  const auto* found = std::lower_bound(
      std::begin(kRoles), std::end(kRoles), wanted,
      [](const RoleEntry& entry, std::string_view key) { return entry.name < key; });
  return found != std::end(kRoles) && found->name == wanted ? found->role : Role::kInline;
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

struct ParserContextFree {
  void operator()(htmlParserCtxt* context) const { htmlFreeParserCtxt(context); }
};

// A context that has taken in this many names (element and attribute names, short texts) is
// replaced: its dictionary keeps every name it has seen.
constexpr int kMaxContextNames = 20000;

// The parser context of this thread, kept from one parse to the next: a new context for
// every page costs its allocations (the dictionary, the stacks, the input buffers) and
// their frees again. The documents it gives hold its dictionary, so they are freed on this
// thread (see HtmlDocument).
htmlParserCtxt* ThreadParserContext() {
  thread_local std::unique_ptr<htmlParserCtxt, ParserContextFree> context;
  if (context != nullptr && xmlDictSize(context->dict) > kMaxContextNames) context.reset();
  if (context == nullptr) context.reset(htmlNewParserCtxt());
  return context.get();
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
  htmlParserCtxt* const context = ThreadParserContext();
  if (context == nullptr) return document;
  document.doc_ = htmlCtxtReadMemory(context, text.data(), static_cast<int>(text.size()), nullptr,
                                     "UTF-8", kOptions);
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
