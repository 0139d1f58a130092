#include "compare/watch_rules.h"

#include <libxml/HTMLtree.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <re2/re2.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "compare/css_selector.h"
#include "compare/html_document.h"
#include "compare/readable_text.h"

namespace pw::compare {
namespace {

constexpr std::string_view kVersionLine = "pagewarden-rules 1";
constexpr int kMaxMinWords = 1000000;
// Enough for patterns of many kilobytes (a long list of alternatives) while one bad pattern
// cannot take the memory of the whole program.
constexpr std::int64_t kPatternMemory = 64 << 20;

bool IsBlank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

std::string_view ChangeName(WatchRules::Change change) {
  switch (change) {
    case WatchRules::Change::kAdded:
      return "added";
    case WatchRules::Change::kRemoved:
      return "removed";
    case WatchRules::Change::kAddedOrRemoved:
      break;
  }
  return "added-or-removed";
}

// Values are one line each: a line break or backslash in them is written as an escape.
std::string Escape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string Unescape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char next = i + 1 < value.size() ? value[i + 1] : '\0';
    if (value[i] == '\\' && (next == '\\' || next == 'n' || next == 'r')) {
      out.push_back(next == 'n' ? '\n' : next == 'r' ? '\r' : '\\');
      ++i;
    } else {
      out.push_back(value[i]);  // a lone backslash is kept as it stands
    }
  }
  return out;
}

bool ParseInt(std::string_view text, int* value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

std::unique_ptr<RE2> CompilePattern(std::string_view pattern) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingUTF8);
  options.set_max_mem(kPatternMemory);
  options.set_log_errors(false);  // the error comes back to the caller, not to stderr
  options.set_never_capture(true);
  return std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
}

constexpr std::string_view kSumPrefix = "CRC = 0x";
constexpr std::string_view kRulesMark = ", rules 0x";

// ", rules 0x" and the CRC-32 of the parts of `rules` that decide the watched text; empty
// for empty rules. An empty pattern line ignores nothing, so it changes nothing here.
std::string RulesMark(const WatchRules& rules) {
  if (rules.IsEmpty()) return {};
  std::string basis;
  if (rules.selector_kind != WatchRules::Selector::kNone && !IsBlank(rules.selector)) {
    basis += rules.selector_kind == WatchRules::Selector::kCss ? "css:" : "xpath:";
    basis += rules.selector;
  }
  for (const std::string& pattern : rules.ignore_patterns) {
    if (pattern.empty()) continue;
    basis += '\0';
    basis += pattern;
  }
  const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(basis.data()),
                          static_cast<uInt>(basis.size()));
  char mark[32];
  std::snprintf(mark, sizeof mark, "%.*s%08lx", static_cast<int>(kRulesMark.size()),
                kRulesMark.data(), static_cast<unsigned long>(crc));
  return mark;
}

bool IsHexDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// "CRC = 0x1a2b3c4d, rules 0x5e6f7081": a signature that WatchedSignature made.
bool IsWatchedSignature(std::string_view signature) {
  constexpr std::size_t kSumEnd = kSumPrefix.size() + 8;
  return signature.size() == kSumEnd + kRulesMark.size() + 8 && signature.starts_with(kSumPrefix) &&
         IsHexDigits(signature.substr(kSumPrefix.size(), 8)) &&
         signature.substr(kSumEnd, kRulesMark.size()) == kRulesMark &&
         IsHexDigits(signature.substr(kSumEnd + kRulesMark.size()));
}

constexpr std::string_view kNotOnPage = "the watched part is not on the page";
constexpr std::string_view kNotElements = "the expression does not select elements";
constexpr std::string_view kNoText = "the page has no text";
constexpr std::string_view kTooLong = "the expression takes too long on this page";
// Operations of libxml2's XPath evaluation before it gives up: what predicates cost, such as
// counting the siblings before each of many elements. A plain selector needs a few thousand;
// this many take about a second.
constexpr unsigned long kXPathOpLimit = 40000000;
// libxml2 2.9 does not count what steps along the descendant and ancestor axes cost: merging
// what each context node gives costs the product of the two sets, so every such step after
// the first can multiply the work by the depth of the page ("//*//*//*//*" on 256 nested
// elements runs for minutes). Before evaluating, the worst case (elements x depth ^ further
// deep steps) is held against this budget: a few seconds where a page reaches the worst
// case, while selectors of up to four such steps on ordinary pages stay below it.
constexpr double kDeepStepBudget = 2e8;

std::size_t Column(std::string_view text, std::size_t at) {
  std::size_t column = 1;
  for (std::size_t i = 0; i < at && i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
  }
  return column;
}

struct XPathObjectFree {
  void operator()(xmlXPathObject* object) const { xmlXPathFreeObject(object); }
};
using XPathObject = std::unique_ptr<xmlXPathObject, XPathObjectFree>;

// The first error of one evaluation, in words for the user ("invalid expression at 4").
struct XPathError {
  std::string_view expression;
  std::string message;
};

// libxml2 2.9 hands the callback its error without the text, so the words are ours.
std::string XPathErrorText(int code) {
  switch (code) {
    case XPATH_NUMBER_ERROR:
      return "bad number";
    case XPATH_UNFINISHED_LITERAL_ERROR:
      return "unfinished string";
    case XPATH_START_LITERAL_ERROR:
      return "expected a string";
    case XPATH_VARIABLE_REF_ERROR:
    case XPATH_UNDEF_VARIABLE_ERROR:
    case XPATH_FORBID_VARIABLE_ERROR:
      return "undefined variable";
    case XPATH_INVALID_PREDICATE_ERROR:
      return "invalid predicate";
    case XPATH_UNCLOSED_ERROR:
      return "missing closing bracket";
    case XPATH_UNKNOWN_FUNC_ERROR:
      return "unknown function";
    case XPATH_INVALID_OPERAND:
    case XPATH_INVALID_TYPE:
      return "wrong type of value";
    case XPATH_INVALID_ARITY:
      return "wrong number of arguments";
    case XPATH_MEMORY_ERROR:
      return "out of memory";
    case XPATH_UNDEF_PREFIX_ERROR:
      return "undefined namespace prefix";
    case XPATH_ENCODING_ERROR:
    case XPATH_INVALID_CHAR_ERROR:
      return "invalid character";
    default:
      return "invalid expression";
  }
}

void KeepFirstXPathError(void* data, xmlError* error) {
  auto* kept = static_cast<XPathError*>(data);
  if (!kept->message.empty() || error == nullptr) return;
  const int code = error->code - XML_XPATH_EXPRESSION_OK;
  if (code == XPATH_OP_LIMIT_EXCEEDED) {
    kept->message = kTooLong;
  } else if (code == XPATH_RECURSION_LIMIT_EXCEEDED) {
    kept->message = "the expression is nested too deeply";
  } else {
    kept->message = XPathErrorText(code);
    if (error->int1 >= 0 && error->str1 != nullptr) {
      kept->message +=
          " at " + std::to_string(Column(kept->expression, static_cast<std::size_t>(error->int1)));
    }
  }
}

// libxml2 also writes some evaluation errors ("function frob not found") to its generic
// handler, stderr by default; that handler is per thread, so it is silenced here alone.
void IgnoreGenericError(void* /*context*/, const char* /*format*/, ...) {}

class QuietGenericErrors {
 public:
  QuietGenericErrors() : handler_(xmlGenericError), context_(xmlGenericErrorContext) {
    xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
  }
  QuietGenericErrors(const QuietGenericErrors&) = delete;
  QuietGenericErrors& operator=(const QuietGenericErrors&) = delete;
  ~QuietGenericErrors() { xmlSetGenericErrorFunc(context_, handler_); }

 private:
  xmlGenericErrorFunc handler_;
  void* context_;
};

// How many steps of `xpath` walk a whole subtree or the ancestors: "//" and the descendant,
// ancestor, following and preceding axes (outside string literals).
int DeepSteps(std::string_view xpath) {
  int steps = 0;
  for (std::size_t i = 0; i < xpath.size(); ++i) {
    const char c = xpath[i];
    if (c == '\'' || c == '"') {
      const std::size_t close = xpath.find(c, i + 1);
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == '/' && i + 1 < xpath.size() && xpath[i + 1] == '/') {
      ++steps;
      ++i;
    } else if (c == ':' && i + 1 < xpath.size() && xpath[i + 1] == ':') {
      std::size_t start = i;
      while (start > 0 && (std::isalpha(static_cast<unsigned char>(xpath[start - 1])) != 0 ||
                           xpath[start - 1] == '-')) {
        --start;
      }
      const std::string_view axis = xpath.substr(start, i - start);
      for (const std::string_view deep : {"descendant", "ancestor", "following", "preceding"}) {
        if (axis.substr(0, deep.size()) == deep) ++steps;
      }
      ++i;
    }
  }
  return steps;
}

// Whether the worst case of `xpath` on `doc` stays inside the budget for deep steps.
bool WithinDeepStepBudget(const xmlDoc* doc, std::string_view xpath) {
  const int steps = DeepSteps(xpath);
  if (steps <= 1) return true;
  double elements = 0;
  int depth = 0;
  int max_depth = 0;
  // An iterative walk of the elements: the tree may be as deep as the parser allows.
  const xmlNode* node = doc->children;
  while (node != nullptr) {
    const bool element = node->type == XML_ELEMENT_NODE;
    if (element) {
      ++elements;
      max_depth = std::max(max_depth, ++depth);
    }
    if (element && node->children != nullptr) {
      node = node->children;
      continue;
    }
    if (element) --depth;
    while (node != nullptr && node->next == nullptr) {
      node = node->parent;
      if (node != nullptr && node->type == XML_ELEMENT_NODE) --depth;
    }
    if (node != nullptr) node = node->next;
  }
  double cost = elements;
  for (int i = 1; i < steps && cost <= kDeepStepBudget; ++i) cost *= max_depth;
  return cost <= kDeepStepBudget;
}

struct XPathContextFree {
  void operator()(xmlXPathContext* context) const { xmlXPathFreeContext(context); }
};
struct CompiledXPathFree {
  void operator()(xmlXPathCompExpr* expression) const { xmlXPathFreeCompExpr(expression); }
};

// The most compiled expressions one thread keeps; past it they are compiled afresh.
constexpr std::size_t kMaxCompiledExpressions = 64;

// This thread's XPath context and the expressions it has compiled, kept between
// evaluations: a new context fills its table of functions anew, and compiling a plain
// expression costs about what evaluating it on a small page does. Kept per thread, since
// libxml2 does not promise that either may be used by two threads at once.
struct ThreadXPath {
  std::unique_ptr<xmlXPathContext, XPathContextFree> context;
  std::unordered_map<std::string, std::unique_ptr<xmlXPathCompExpr, CompiledXPathFree>> compiled;
};

ThreadXPath& ThisThreadXPath() {
  thread_local ThreadXPath xpath;
  return xpath;
}

// Evaluates `xpath` on `doc` within the step limit. Returns the node-set, or null with the
// reason in `error`; an expression of another type is an error too.
XPathObject EvaluateNodes(xmlDoc* doc, const std::string& xpath, std::string* error) {
  static std::once_flag initialised;
  std::call_once(initialised, xmlInitParser);
  if (doc != nullptr && !WithinDeepStepBudget(doc, xpath)) {
    *error = kTooLong;
    return nullptr;
  }
  ThreadXPath& thread = ThisThreadXPath();
  if (thread.context == nullptr) thread.context.reset(xmlXPathNewContext(nullptr));
  xmlXPathContext* const context = thread.context.get();
  if (context == nullptr) {
    *error = "out of memory";
    return nullptr;
  }
  XPathError kept{xpath, {}};
  // Each evaluation starts as on a new context of `doc`.
  context->doc = doc;
  context->node = nullptr;
  context->contextSize = -1;
  context->proximityPosition = -1;
  context->depth = 0;
  context->opCount = 0;
  context->opLimit = kXPathOpLimit;
  context->error = KeepFirstXPathError;
  context->userData = &kept;
  const QuietGenericErrors quiet;
  XPathObject result;
  auto found = thread.compiled.find(xpath);
  if (found == thread.compiled.end()) {
    std::unique_ptr<xmlXPathCompExpr, CompiledXPathFree> compiled(
        xmlXPathCtxtCompile(context, reinterpret_cast<const xmlChar*>(xpath.c_str())));
    if (compiled != nullptr && kept.message.empty()) {
      if (thread.compiled.size() >= kMaxCompiledExpressions) thread.compiled.clear();
      found = thread.compiled.emplace(xpath, std::move(compiled)).first;
    }
  }
  if (found != thread.compiled.end()) {
    result.reset(xmlXPathCompiledEval(found->second.get(), context));
    if (result == nullptr && kept.message != kTooLong) {
      // A compiled expression's errors come without the place in it: the expression's text
      // says where ("unknown function at 4"). The evaluation stops where it stopped before.
      kept.message.clear();
      context->depth = 0;
      context->opCount = 0;
      result.reset(
          xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), context));
    }
  }
  context->doc = nullptr;
  context->userData = nullptr;
  if (result == nullptr || !kept.message.empty()) {
    *error = kept.message.empty() ? "invalid expression" : kept.message;
    return nullptr;
  }
  if (result->type != XPATH_NODESET) {
    *error = kNotElements;
    return nullptr;
  }
  return result;
}

// The XPath expression the rules select with, or false with the reason.
bool SelectorXPath(const WatchRules& rules, std::string* xpath, std::string* error) {
  if (rules.selector_kind == WatchRules::Selector::kCss) {
    return CssToXPath(rules.selector, xpath, error);
  }
  if (rules.selector.find('\0') != std::string::npos) {
    *error = "the expression holds a NUL character";
    return false;
  }
  *xpath = rules.selector;
  return true;
}

bool HasSelector(const WatchRules& rules) {
  return rules.selector_kind != WatchRules::Selector::kNone && !IsBlank(rules.selector);
}

bool IsNameByte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.' ||
         c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

// The first function that `xpath` calls and libxml2 does not know, with where it is, or "".
// libxml2 looks functions up only when it reaches them, so one inside a predicate that no
// node of an empty page reaches would pass unseen. Names are told from operators as XPath
// says: "and", "or", "div" and "mod" after a value are operators.
std::string UnknownFunction(std::string_view xpath) {
  xmlXPathContext* context = xmlXPathNewContext(nullptr);
  if (context == nullptr) return {};
  std::string unknown;
  bool after_value = false;  // the token before ends a value: a name, number, literal, ) or ]
  std::size_t i = 0;
  while (i < xpath.size() && unknown.empty()) {
    const char c = xpath[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
    } else if (c == '\'' || c == '"') {
      const std::size_t close = xpath.find(c, i + 1);
      i = close == std::string_view::npos ? xpath.size() : close + 1;
      after_value = true;
    } else if (std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '.') {
      while (i < xpath.size() &&
             (std::isdigit(static_cast<unsigned char>(xpath[i])) != 0 || xpath[i] == '.')) {
        ++i;
      }
      after_value = true;
    } else if (c == ':' && i + 1 < xpath.size() && xpath[i + 1] == ':') {
      i += 2;  // an axis: the name test after it starts afresh
      after_value = false;
    } else if (c == '$') {
      ++i;
      while (i < xpath.size() && IsNameByte(xpath[i])) ++i;
      after_value = true;
    } else if (IsNameByte(c)) {
      const std::size_t start = i;
      while (i < xpath.size() && IsNameByte(xpath[i]) &&
             !(xpath[i] == ':' && i + 1 < xpath.size() && xpath[i + 1] == ':')) {
        ++i;
      }
      if (i == start) ++i;  // a lone ':' is no name; never stay in place
      const std::string name(xpath.substr(start, i - start));
      if (after_value && (name == "and" || name == "or" || name == "div" || name == "mod")) {
        after_value = false;
        continue;
      }
      std::size_t next = i;
      while (next < xpath.size() && (xpath[next] == ' ' || xpath[next] == '\t')) ++next;
      const bool call = next < xpath.size() && xpath[next] == '(';
      const bool node_type =
          name == "node" || name == "text" || name == "comment" || name == "processing-instruction";
      if (call && !node_type && name.find(':') == std::string::npos &&
          xmlXPathFunctionLookup(context, reinterpret_cast<const xmlChar*>(name.c_str())) ==
              nullptr) {
        unknown = "unknown function '" + name + "' at " + std::to_string(Column(xpath, start));
      }
      after_value = !call;
    } else {
      after_value = c == ')' || c == ']' || (c == '*' && !after_value);
      ++i;
    }
  }
  xmlXPathFreeContext(context);
  return unknown;
}

std::string SelectorError(const WatchRules& rules) {
  if (!HasSelector(rules)) return {};
  std::string xpath;
  std::string error;
  if (!SelectorXPath(rules, &xpath, &error)) return error;
  // Syntax, unknown functions and the type of the result all show on an empty document.
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> empty(htmlNewDocNoDtD(nullptr, nullptr),
                                                       xmlFreeDoc);
  if (EvaluateNodes(empty.get(), xpath, &error) == nullptr) return error;
  return UnknownFunction(xpath);
}

}  // namespace

// An ignore pattern that stands for something, with its line number.
struct PreparedRules::Pattern {
  int line = 0;
  std::unique_ptr<RE2> re;
};

namespace {

using Pattern = PreparedRules::Pattern;

bool CompilePatterns(const WatchRules& rules, std::vector<Pattern>* patterns, std::string* error) {
  for (std::size_t i = 0; i < rules.ignore_patterns.size(); ++i) {
    if (rules.ignore_patterns[i].empty()) continue;
    Pattern pattern{static_cast<int>(i + 1), CompilePattern(rules.ignore_patterns[i])};
    if (!pattern.re->ok()) {
      *error = "line " + std::to_string(pattern.line) + ": " + pattern.re->error();
      return false;
    }
    patterns->push_back(std::move(pattern));
  }
  return true;
}

// Drops from `text` (lines each ending in '\n') every line that a pattern finds something in.
void IgnoreLines(std::string_view text, const std::vector<Pattern>& patterns,
                 SelectedText* selected) {
  if (patterns.empty()) {
    selected->text = text;
    return;
  }
  int number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    // A plain text's CR LF line ends do not keep "$" from matching.
    const std::size_t length = !line.empty() && line.back() == '\r' ? line.size() - 1 : line.size();
    const re2::StringPiece piece(line.data(), length);
    const bool ignored = std::any_of(patterns.begin(), patterns.end(), [&](const Pattern& p) {
      return RE2::PartialMatch(piece, *p.re);
    });
    if (ignored) {
      selected->ignored.push_back({number, std::string(line.substr(0, length))});
    } else {
      selected->text.append(line);
      selected->text += '\n';
    }
  }
}

// Marks that MatchedText leaves in the _private field of nodes, which nothing else sets in
// a document parsed for a selection: a matched node, and a node known to lie inside one or
// outside every one.
char matched_mark;
char inside_mark;
char outside_mark;

// Whether `node` lies inside a matched node other than itself. The answer is marked on
// every node passed on the way up, so that a whole node-set costs one walk of the tree at
// most, however deep it is.
bool InsideMatched(const xmlNode* node) {
  bool answer = false;
  const xmlNode* stop = nullptr;
  for (const xmlNode* up = node->parent; up != nullptr; up = up->parent) {
    if (up->_private == &matched_mark || up->_private == &inside_mark) {
      answer = true;
      stop = up;
      break;
    }
    if (up->_private == &outside_mark) {
      stop = up;
      break;
    }
  }
  // A node on the path is inside a match exactly when the node it led to is.
  for (xmlNode* up = node->parent; up != stop; up = up->parent) {
    up->_private = answer ? &inside_mark : &outside_mark;
  }
  return answer;
}

// The readable text of the matched nodes in document order; a node inside another matched
// one is already in that one's text and adds nothing more. Marks the nodes' _private.
std::string MatchedText(const xmlNodeSet& nodes) {
  // A namespace node is not laid out as a node: it has neither text nor parent to read.
  for (int i = 0; i < nodes.nodeNr; ++i) {
    if (nodes.nodeTab[i]->type != XML_NAMESPACE_DECL) nodes.nodeTab[i]->_private = &matched_mark;
  }
  BlockTextWriter writer;
  for (int i = 0; i < nodes.nodeNr; ++i) {
    const xmlNode* node = nodes.nodeTab[i];
    if (node->type == XML_NAMESPACE_DECL || InsideMatched(node)) continue;
    if (node->type == XML_ATTRIBUTE_NODE) {
      for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        writer.Add(child);
      }
    } else {
      writer.Add(node);
    }
    writer.Break();
  }
  return writer.Take();
}

}  // namespace

PreparedRules::PreparedRules(WatchRules rules) : rules_(std::move(rules)) {
  if (CompilePatterns(rules_, &patterns_, &error_) && HasSelector(rules_)) {
    SelectorXPath(rules_, &xpath_, &error_);
  }
}

PreparedRules::~PreparedRules() = default;

SelectedText SelectText(std::string_view body, std::string_view content_type,
                        const WatchRules& rules) {
  return SelectText(body, content_type, PreparedRules(rules));
}

SelectedText SelectText(std::string_view body, std::string_view content_type,
                        const PreparedRules& rules) {
  SelectedText selected;
  if (!rules.error_.empty()) {
    selected.reason = rules.error_;
    return selected;
  }
  std::string text;
  if (HasSelector(rules.rules_)) {
    // Any text is parsed as a page (a feed's XML too); bytes that are no text hold no part.
    if (KindOfContent(body, content_type) == ContentKind::kBinary) {
      selected.reason = kNoText;
      return selected;
    }
    const HtmlDocument document = HtmlDocument::Parse(body, content_type);
    if (document.Doc() == nullptr || document.Root() == nullptr) {
      selected.reason = kNotOnPage;
      return selected;
    }
    const XPathObject nodes = EvaluateNodes(document.Doc(), rules.xpath_, &selected.reason);
    if (nodes == nullptr) return selected;
    if (nodes->nodesetval == nullptr || nodes->nodesetval->nodeNr == 0) {
      selected.reason = kNotOnPage;
      return selected;
    }
    selected.matched = nodes->nodesetval->nodeNr;
    text = MatchedText(*nodes->nodesetval);
  } else {
    PageText page = ReadableText(body, content_type);
    if (page.binary) {
      selected.reason = kNoText;
      return selected;
    }
    text = std::move(page.text);
  }
  IgnoreLines(text, rules.patterns_, &selected);
  selected.ok = true;
  return selected;
}

bool WatchRules::IsEmpty() const {
  const bool any_pattern = std::any_of(ignore_patterns.begin(), ignore_patterns.end(),
                                       [](const std::string& pattern) { return !pattern.empty(); });
  return (selector_kind == Selector::kNone || IsBlank(selector)) && !any_pattern &&
         changed_when == Change::kAddedOrRemoved && min_words == 1;
}

std::string SerializeRules(const WatchRules& rules) {
  if (rules.IsEmpty()) return {};
  std::string text(kVersionLine);
  text += '\n';
  if (rules.selector_kind != WatchRules::Selector::kNone && !IsBlank(rules.selector)) {
    text += rules.selector_kind == WatchRules::Selector::kCss ? "selector=css:" : "selector=xpath:";
    text += Escape(rules.selector);
    text += '\n';
  }
  for (const std::string& pattern : rules.ignore_patterns) {
    text += "ignore=" + Escape(pattern) + '\n';
  }
  if (rules.changed_when != WatchRules::Change::kAddedOrRemoved) {
    text += "changed-when=";
    text += ChangeName(rules.changed_when);
    text += '\n';
  }
  if (rules.min_words != 1) text += "min-words=" + std::to_string(rules.min_words) + '\n';
  return text;
}

WatchRules ParseRules(std::string_view text) {
  WatchRules rules;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;  // the version line, or damage
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    if (key == "selector") {
      constexpr std::string_view kCss = "css:";
      constexpr std::string_view kXPath = "xpath:";
      if (value.substr(0, kCss.size()) == kCss) {
        rules.selector_kind = WatchRules::Selector::kCss;
        rules.selector = Unescape(value.substr(kCss.size()));
      } else if (value.substr(0, kXPath.size()) == kXPath) {
        rules.selector_kind = WatchRules::Selector::kXPath;
        rules.selector = Unescape(value.substr(kXPath.size()));
      }
      if (IsBlank(rules.selector)) {
        rules.selector_kind = WatchRules::Selector::kNone;
        rules.selector.clear();
      }
    } else if (key == "ignore") {
      rules.ignore_patterns.push_back(Unescape(value));
    } else if (key == "changed-when") {
      for (const auto change : {WatchRules::Change::kAddedOrRemoved, WatchRules::Change::kAdded,
                                WatchRules::Change::kRemoved}) {
        if (value == ChangeName(change)) rules.changed_when = change;
      }
    } else if (key == "min-words") {
      int words = 0;
      if (ParseInt(value, &words) && words >= 1 && words <= kMaxMinWords) rules.min_words = words;
    }
  }
  return rules;
}

RulesErrors Validate(const WatchRules& rules) {
  RulesErrors errors;
  errors.selector = SelectorError(rules);
  for (std::size_t i = 0; i < rules.ignore_patterns.size(); ++i) {
    if (rules.ignore_patterns[i].empty()) continue;
    const std::unique_ptr<RE2> pattern = CompilePattern(rules.ignore_patterns[i]);
    if (pattern->ok()) continue;
    if (!errors.ignore_patterns.empty()) errors.ignore_patterns += '\n';
    errors.ignore_patterns += "line " + std::to_string(i + 1) + ": " + pattern->error();
  }
  if (rules.min_words < 1 || rules.min_words > kMaxMinWords) {
    errors.min_words = "the number of words must be from 1 to " + std::to_string(kMaxMinWords);
  }
  return errors;
}

bool CountsAsChanged(const WatchRules& rules, int words_added, int words_removed) {
  int words = 0;
  switch (rules.changed_when) {
    case WatchRules::Change::kAdded:
      words = words_added;
      break;
    case WatchRules::Change::kRemoved:
      words = words_removed;
      break;
    case WatchRules::Change::kAddedOrRemoved:
      words = std::max(words_added, words_removed);
      break;
  }
  return words >= std::max(1, rules.min_words);
}

std::string TextSignature(std::string_view text) {
  // The same sum as the check's over its lines: zlib's CRC-32 of the text's stretches between
  // runs of three or more digits.
  uLong crc = crc32(0, nullptr, 0);
  const auto feed = [&crc](std::string_view piece) {
    while (!piece.empty()) {
      const auto count =
          static_cast<uInt>(std::min<std::size_t>(piece.size(), std::numeric_limits<uInt>::max()));
      crc = crc32(crc, reinterpret_cast<const Bytef*>(piece.data()), count);
      piece.remove_prefix(count);
    }
  };
  std::size_t kept_from = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    std::size_t run_end = i;
    while (run_end < text.size() && text[run_end] >= '0' && text[run_end] <= '9') ++run_end;
    if (run_end - i >= 3) {
      feed(text.substr(kept_from, i - kept_from));
      kept_from = run_end;
    }
    i = run_end;
  }
  feed(text.substr(kept_from));
  char signature[32];
  std::snprintf(signature, sizeof signature, "CRC = 0x%08lx", static_cast<unsigned long>(crc));
  return signature;
}

std::string WatchedSignature(std::string_view text, const WatchRules& rules) {
  return TextSignature(text) + RulesMark(rules);
}

bool SignatureFits(std::string_view signature, const WatchRules& rules) {
  if (signature.empty()) return true;
  const std::string mark = RulesMark(rules);
  if (!mark.empty()) return IsWatchedSignature(signature) && signature.ends_with(mark);
  return !IsWatchedSignature(signature);
}

}  // namespace pw::compare
