/*
 * Translates a CSS selector list into one XPath 1.0 expression, or reports the first problem with
 * its column. The text is checked for bad characters as a whole, then read left to right by a
 * recursive-descent parser: each comma-separated alternative becomes a path, each compound in it a
 * step with predicates, and the paths are joined with "|". The parsing methods share one cursor
 * and one error message; a method that returns false has set the message, and its callers pass the
 * failure up without trying another reading. Conditions that CSS says can match nothing become
 * "[false()]" rather than errors.
 */
#include "compare/css_selector.h"

#include <cstdint>
#include <vector>

namespace pw::compare {
namespace {

bool IsCssSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Bytes from 0x80 up count as letters, so a non-ASCII name is taken byte by byte without decoding.
// This relies on Run having checked the UTF-8 first.
bool IsNameStart(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u >= 0x80;
}
bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c) || c == '-'; }

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Changes ASCII letters only, whatever the locale, so the bytes of multi-byte characters stay
// intact.
std::string AsciiLower(std::string text) {
  for (char& c : text) c = AsciiLower(c);
  return text;
}

// Whether XPath (as XML) can hold the character: not the C0 controls but tab and line ends,
// not surrogates, U+FFFE, U+FFFF or values past Unicode.
bool IsXmlChar(std::uint32_t code) {
  if (code < 0x20) return code == '\t' || code == '\n' || code == '\r';
  return !(code >= 0xD800 && code <= 0xDFFF) && code != 0xFFFE && code != 0xFFFF &&
         code <= 0x10FFFF;
}

void AppendUtf8(std::uint32_t code, std::string* out) {
  // CSS reads an escaped NUL, surrogate or value past Unicode as U+FFFD; so are the other
  // characters that no page's names or values can hold, which then match nothing.
  if (!IsXmlChar(code)) code = 0xFFFD;
  // The ranges are those of UTF-8's one- to four-byte forms. U+00E9 takes the second: 0xC0 | 3 and
  // 0x80 | 0x29 give the bytes C3 A9.
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// A name that XPath can take as a name test as it stands; any other (one made of escapes,
// say) is compared through local-name() instead, so the expression always parses.
bool IsPlainXPathName(const std::string& name) {
  // The first character is held to a stricter rule than the rest: no digit, hyphen or dot. A colon
  // is refused anywhere, so a name is never read as a namespace prefix.
  if (name.empty() || !(IsNameStart(name[0]) && static_cast<unsigned char>(name[0]) < 0x80)) {
    return false;
  }
  for (char c : name) {
    if (!(IsNameChar(c) || c == '.') || static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// XPath 1.0 literals have no escapes: a text holding both kinds of quote is pieced together.
std::string XPathLiteral(std::string_view text) {
  // Either kind of quote can enclose a text that lacks it; only a text with both needs concat().
  if (text.find('\'') == std::string_view::npos) return "'" + std::string(text) + "'";
  if (text.find('"') == std::string_view::npos) return "\"" + std::string(text) + "\"";
  // The text it's "x" becomes concat('it', "'", 's "x"'). Since both kinds of quote are present,
  // there are at least two pieces, which is the fewest concat() accepts.
  std::string out = "concat(";
  std::size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    const std::size_t quote = text.find('\'', start);
    const std::size_t end = quote == std::string_view::npos ? text.size() : quote;
    // Skips the empty run before a leading quote or between two adjacent ones.
    if (end > start) {
      if (!first) out += ", ";
      out += "'" + std::string(text.substr(start, end - start)) + "'";
      first = false;
    }
    if (quote == std::string_view::npos) break;
    if (!first) out += ", ";
    out += "\"'\"";
    first = false;
    start = quote + 1;
  }
  return out + ")";
}

// These are the blanks that normalize-space() collapses, a narrower set than IsCssSpace, which has
// the form feed too.
bool HasXPathSpace(std::string_view text) {
  return text.find_first_of(" \t\n\r") != std::string_view::npos;
}

// The name must be lower-cased already if case is to be ignored, as XPath compares names exactly.
std::string ElementTest(const std::string& name) {
  if (name == "*" || IsPlainXPathName(name)) return name;
  return "*[local-name()=" + XPathLiteral(name) + "]";
}

std::string AttributeRef(const std::string& name) {
  if (IsPlainXPathName(name)) return "@" + name;
  return "@*[local-name()=" + XPathLiteral(name) + "]";
}

// Padding both sides with a blank makes the match cover whole tokens: "a  note" is tested as " a
// note ", which contains " note " but not " not ". An empty token or one with a blank would give a
// wrong answer, so callers sort those out first.
std::string TokenTest(const std::string& attribute, const std::string& token) {
  return "contains(concat(' ', normalize-space(" + attribute + "), ' '), " +
         XPathLiteral(" " + token + " ") + ")";
}

// Serves for one run: the cursor only moves forward and is not reset. It keeps a view of the
// selector, so the text must outlive it.
class Translator {
 public:
  explicit Translator(std::string_view css) : css_(css) {}
  bool Run(std::string* xpath, std::string* error);

 private:
  bool AtEnd() const { return pos_ >= css_.size(); }
  // Returns '\0' at the end, which belongs to no character class here and equals no punctuation,
  // so callers can test it without a bounds check. Run refuses a real NUL beforehand, so the two
  // cannot be confused.
  char Peek() const { return AtEnd() ? '\0' : css_[pos_]; }
  bool SkipSpaces();
  bool Fail(std::size_t at, const std::string& what);
  bool Unexpected(std::size_t at);
  bool ParseComplex(std::string* out);
  bool ParseCompound(std::string* element, std::string* predicates);
  // Only ids pass true for `digit_may_start`: "#1a" is accepted, ".1a" is not.
  bool ParseName(bool digit_may_start, std::string* name);
  bool ParseEscape(std::string* out);
  bool ParseString(std::string* value);
  bool ParseAttribute(std::string* predicate);
  bool ParsePseudo(std::string* predicate);
  bool ParseNth(std::size_t at, std::string_view argument, std::string* predicate);
  std::size_t Column(std::size_t at) const;

  std::string_view css_;
  std::size_t pos_ = 0;
  std::string error_;
};

// Turns a byte offset into a character position counted from 1 by passing over UTF-8 continuation
// bytes. In "é>" the ">" is at byte offset 2 but column 2, not 3.
std::size_t Translator::Column(std::size_t at) const {
  std::size_t column = 1;
  for (std::size_t i = 0; i < at && i < css_.size(); ++i) {
    if ((static_cast<unsigned char>(css_[i]) & 0xC0) != 0x80) ++column;
  }
  return column;
}

// Returns false every time, so a caller can record the error and give up in one statement.
bool Translator::Fail(std::size_t at, const std::string& what) {
  error_ = what + " at " + std::to_string(Column(at));
  return false;
}

bool Translator::Unexpected(std::size_t at) {
  if (at >= css_.size()) return Fail(at, "unexpected end");
  // Show the whole character, not one byte of it.
  std::size_t end = at + 1;
  while (end < css_.size() && (static_cast<unsigned char>(css_[end]) & 0xC0) == 0x80) ++end;
  return Fail(at, "unexpected '" + std::string(css_.substr(at, end - at)) + "'");
}

bool Translator::SkipSpaces() {
  // The result matters to ParseComplex, where a blank may itself be the descendant combinator.
  const std::size_t start = pos_;
  while (!AtEnd() && IsCssSpace(Peek())) ++pos_;
  return pos_ != start;
}

// Expects the cursor on the backslash. On success at least one byte has been appended.
bool Translator::ParseEscape(std::string* out) {
  const std::size_t at = pos_;
  ++pos_;  // the backslash
  if (AtEnd()) return Fail(at, "unfinished escape");
  if (Peek() == '\n' || Peek() == '\r' || Peek() == '\f') return Fail(at, "unfinished escape");
  if (IsHexDigit(Peek())) {
    std::uint32_t code = 0;
    // Six digits at most, so the code stays below 0x1000000 and cannot overflow. In "\31 0" the
    // digits give 3 * 16 + 1 = 49, the character "1"; the blank is dropped and "0" is left for the
    // caller.
    for (int digits = 0; digits < 6 && IsHexDigit(Peek()); ++digits, ++pos_) {
      const char c = AsciiLower(Peek());
      code = code * 16 + static_cast<std::uint32_t>(IsDigit(c) ? c - '0' : c - 'a' + 10);
    }
    if (!AtEnd() && IsCssSpace(Peek())) {
      // One blank ends the escape; "\r\n" counts as one.
      if (Peek() == '\r' && pos_ + 1 < css_.size() && css_[pos_ + 1] == '\n') ++pos_;
      ++pos_;
    }
    AppendUtf8(code, out);
    return true;
  }
  // Any other character stands for itself, all of its bytes.
  out->push_back(css_[pos_++]);
  // The lead byte is copied already; its continuation bytes must follow, or the name would hold a
  // broken character.
  while (!AtEnd() && (static_cast<unsigned char>(Peek()) & 0xC0) == 0x80)
    out->push_back(css_[pos_++]);
  return true;
}

bool Translator::ParseName(bool digit_may_start, std::string* name) {
  const std::size_t at = pos_;
  name->clear();
  std::size_t next = pos_;
  if (!digit_may_start && next < css_.size() && css_[next] == '-') ++next;
  const char first = next < css_.size() ? css_[next] : '\0';
  // After one hyphen a letter, an escape or a second hyphen must come: "-a" and "--a" are names,
  // "-" and "-1" are not, unless a digit may start. Passing this test means the loop below takes
  // something, so a name returned with success is never empty.
  const bool starts = IsNameStart(first) || first == '\\' || (first == '-' && next > pos_) ||
                      (digit_may_start && IsNameChar(first));
  if (!starts) return Fail(at, "expected a name");
  while (!AtEnd()) {
    if (Peek() == '\\') {
      if (!ParseEscape(name)) return false;
    } else if (IsNameChar(Peek())) {
      name->push_back(css_[pos_++]);
    } else {
      break;
    }
  }
  return true;
}

// Expects the cursor on the opening quote, and leaves it just past the closing one.
bool Translator::ParseString(std::string* value) {
  const std::size_t at = pos_;
  const char quote = css_[pos_++];
  value->clear();
  for (;;) {
    if (AtEnd() || Peek() == '\n' || Peek() == '\r' || Peek() == '\f') {
      return Fail(at, "unclosed string");
    }
    const char c = Peek();
    if (c == quote) {
      ++pos_;
      return true;
    }
    if (c == '\\') {
      // Line breaks after a backslash are handled here because ParseEscape refuses them, as it
      // must for names.
      const char next = pos_ + 1 < css_.size() ? css_[pos_ + 1] : '\0';
      if (next == '\n' || next == '\f') {  // an escaped line break continues the string
        pos_ += 2;
        continue;
      }
      if (next == '\r') {
        // Backslash, "\r" and "\n" are three bytes to pass over; a lone "\r" makes two.
        pos_ += (pos_ + 2 < css_.size() && css_[pos_ + 2] == '\n') ? 3 : 2;
        continue;
      }
      if (!ParseEscape(value)) return false;
      continue;
    }
    // Copying single bytes is enough: in valid UTF-8 no byte of a multi-byte character can look
    // like a quote or a backslash.
    value->push_back(c);
    ++pos_;
  }
}

bool Translator::ParseAttribute(std::string* predicate) {
  // Kept so that a missing ']' is reported where the bracket opened, not at the end of the text.
  const std::size_t open = pos_;
  ++pos_;  // '['
  SkipSpaces();
  std::string name;
  if (!ParseName(false, &name)) return false;
  // Only the name is lower-cased; the value below is compared as written.
  name = AsciiLower(name);
  const std::string attribute = AttributeRef(name);
  SkipSpaces();
  if (AtEnd()) return Fail(open, "unclosed '['");
  if (Peek() == ']') {
    ++pos_;
    *predicate = "[" + attribute + "]";
    return true;
  }
  const std::size_t op_at = pos_;
  // The first character alone identifies the operator in the switch below, because any second
  // character has been checked to be "=".
  char op = Peek();
  if (op == '=') {
    ++pos_;
  } else if ((op == '~' || op == '^' || op == '$' || op == '*') && pos_ + 1 < css_.size() &&
             css_[pos_ + 1] == '=') {
    pos_ += 2;
  } else if (op == '|' && pos_ + 1 < css_.size() && css_[pos_ + 1] == '=') {
    return Fail(op_at, "unsupported selector '|='");
  } else {
    return Unexpected(op_at);
  }
  SkipSpaces();
  std::string value;
  if (Peek() == '"' || Peek() == '\'') {
    if (!ParseString(&value)) return false;
  } else if (!ParseName(false, &value)) {
    return false;
  }
  SkipSpaces();
  // A letter after the value would be a flag, as in [type="a" i]. It is refused by name rather
  // than ignored, since ignoring it would change what matches.
  if (IsNameStart(Peek())) {
    const std::size_t flag_at = pos_;
    std::string flag;
    if (!ParseName(false, &flag)) return false;
    return Fail(flag_at, "unsupported attribute flag '" + flag + "'");
  }
  if (AtEnd()) return Fail(open, "unclosed '['");
  if (Peek() != ']') return Unexpected(pos_);
  ++pos_;

  const std::string literal = XPathLiteral(value);
  switch (op) {
    // An empty value is allowed here, unlike in the other operators: [alt=""] matches an attribute
    // that is present and empty.
    case '=':
      *predicate = "[" + attribute + "=" + literal + "]";
      break;
    case '~':
      // A token list never holds an empty token or one with a blank in it.
      *predicate = value.empty() || HasXPathSpace(value) ? "[false()]"
                                                         : "[" + TokenTest(attribute, value) + "]";
      break;
    // XPath's starts-with() and contains() hold for an empty string, whereas CSS matches nothing
    // then, hence the explicit false().
    case '^':
      *predicate =
          value.empty() ? "[false()]" : "[starts-with(" + attribute + ", " + literal + ")]";
      break;
    // XPath 1.0 has no ends-with(). For "a.pdf" and ".pdf" the start is 5 - 4 + 1 = 2, which
    // leaves ".pdf". If the attribute is shorter than the value, the substring is shorter too and
    // cannot be equal.
    case '$':
      *predicate = value.empty() ? "[false()]"
                                 : "[substring(" + attribute + ", string-length(" + attribute +
                                       ") - string-length(" + literal + ") + 1) = " + literal + "]";
      break;
    default:  // '*'
      *predicate = value.empty() ? "[false()]" : "[contains(" + attribute + ", " + literal + ")]";
      break;
  }
  return true;
}

// Reads "an+b" in CSS's forms ("odd", "even", "3", "-n+3", "2n - 1") and states it as a
// test of the element's place among its siblings.
bool Translator::ParseNth(std::size_t at, std::string_view argument, std::string* predicate) {
  // Works on a lower-cased copy, so "ODD" and "2N+1" are read too; the error message shows the
  // argument as it was typed.
  std::string text;
  for (char c : argument) text.push_back(AsciiLower(c));
  while (!text.empty() && IsCssSpace(text.back())) text.pop_back();
  std::size_t i = 0;
  while (i < text.size() && IsCssSpace(text[i])) ++i;
  text.erase(0, i);
  const auto bad = [&] {
    return Fail(at, "bad :nth-child argument '" + std::string(argument) + "'");
  };

  long a = 0;
  long b = 0;
  constexpr std::size_t kMaxDigits = 9;  // keeps every sum well inside a long
  // Fails both when there is no digit and when there are more than nine. In the latter case `p`
  // stops on the tenth digit, which is neither "n" nor the end, so the argument is rejected.
  const auto read_number = [&](std::size_t* p, long* number) {
    const std::size_t start = *p;
    long value = 0;
    while (*p < text.size() && IsDigit(text[*p])) {
      if (*p - start >= kMaxDigits) return false;
      value = value * 10 + (text[*p] - '0');
      ++*p;
    }
    *number = value;
    return *p > start;
  };
  if (text == "odd") {
    a = 2;
    b = 1;
  } else if (text == "even") {
    a = 2;
  } else {
    std::size_t p = 0;
    long sign = 1;
    // The sign must touch what follows: "-3" is read, "- 3" is not. Blanks are allowed only around
    // the sign after "n".
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) sign = text[p++] == '-' ? -1 : 1;
    long number = 0;
    const bool has_number = read_number(&p, &number);
    if (p < text.size() && text[p] == 'n') {
      if (!has_number && p < text.size() && IsDigit(text[p])) return bad();
      // A bare "n" counts as 1, so "-n+3" gives a = -1 and b = 3.
      a = sign * (has_number ? number : 1);
      ++p;
      while (p < text.size() && IsCssSpace(text[p])) ++p;
      // With nothing after "n", b stays 0: "2n" means the same as "even".
      if (p < text.size()) {
        if (text[p] != '+' && text[p] != '-') return bad();
        const long b_sign = text[p++] == '-' ? -1 : 1;
        while (p < text.size() && IsCssSpace(text[p])) ++p;
        if (!read_number(&p, &number)) return bad();
        b = b_sign * number;
      }
    } else {
      if (!has_number) return bad();
      b = sign * number;
    }
    // Anything left over is an error, such as the "x" in "3x".
    if (p != text.size()) return bad();
  }

  // The element's place among its siblings, counted from 1.
  const std::string place = "(count(preceding-sibling::*) + 1)";
  const std::string b_text = std::to_string(b);
  // Without a step a single place is left: "3" asks for two siblings before the element. Places
  // start at 1, so a smaller b matches nothing. For "-n+3" the last branch tests place <= 3 and (3
  // - place) mod 1 = 0, which gives places 1, 2 and 3.
  if (a == 0) {
    *predicate =
        b < 1 ? "[false()]" : "[count(preceding-sibling::*) = " + std::to_string(b - 1) + "]";
  } else if (a > 0) {
    // Places b, b+a, b+2a, ...: at or after b, and a whole number of steps from it.
    std::string test = "(" + place + " - " + b_text + ") mod " + std::to_string(a) + " = 0";
    // Without the lower bound "2n+3" would also take place 1, as (1 - 3) mod 2 is 0. For b of 1 or
    // less every place is at or after it, so the bound can be left out.
    if (b > 1) test = place + " >= " + b_text + " and " + test;
    *predicate = "[" + test + "]";
  } else {
    // Places b, b-|a|, ...: at or before b.
    if (b < 1) {
      *predicate = "[false()]";
    } else {
      *predicate = "[" + place + " <= " + b_text + " and (" + b_text + " - " + place + ") mod " +
                   std::to_string(-a) + " = 0]";
    }
  }
  return true;
}

bool Translator::ParsePseudo(std::string* predicate) {
  const std::size_t at = pos_;
  ++pos_;  // ':'
  // A double colon is still read up to the end of its name, so that the error can show the whole
  // of it.
  const bool element = Peek() == ':';
  if (element) ++pos_;
  std::string name;
  if (!ParseName(false, &name)) return false;
  // Put together before the name is lower-cased, so the message keeps the spelling used.
  const std::string shown = (element ? "::" : ":") + name;
  name = AsciiLower(name);
  if (element) return Fail(at, "unsupported selector '" + shown + "'");
  // With a parenthesis after it the name is not this pseudo-class, and falls through to the error
  // at the end.
  if (name == "first-child" && Peek() != '(') {
    *predicate = "[count(preceding-sibling::*) = 0]";
    return true;
  }
  if (name == "last-child" && Peek() != '(') {
    *predicate = "[count(following-sibling::*) = 0]";
    return true;
  }
  if (name == "nth-child" && Peek() == '(') {
    const std::size_t open = pos_;
    // The first ')' ends the argument, which is enough because the "an+b" forms contain no
    // parentheses. For "2n of .a" ParseNth then fails at the "o".
    const std::size_t close = css_.find(')', open);
    if (close == std::string_view::npos) return Fail(open, "unclosed '('");
    pos_ = close + 1;
    return ParseNth(at, css_.substr(open + 1, close - open - 1), predicate);
  }
  return Fail(at, "unsupported selector '" + shown + "'");
}

// Gives back the bare element name, not a finished test, because ParseComplex needs it in another
// form after "+". Without a type selector the element is "*".
bool Translator::ParseCompound(std::string* element, std::string* predicates) {
  const std::size_t at = pos_;
  *element = "*";
  predicates->clear();
  bool any = false;
  if (Peek() == '*') {
    ++pos_;
    any = true;
  } else if (IsNameStart(Peek()) || Peek() == '\\' || Peek() == '-') {
    std::string name;
    if (!ParseName(false, &name)) return false;
    *element = AsciiLower(name);
    any = true;
  }
  for (;;) {
    std::string predicate;
    const char c = Peek();
    if (c == '#') {
      ++pos_;
      std::string id;
      // An id keeps its case, and unlike a class it may begin with a digit.
      if (!ParseName(true, &id)) return false;
      predicate = "[@id=" + XPathLiteral(id) + "]";
    } else if (c == '.') {
      ++pos_;
      std::string name;
      if (!ParseName(false, &name)) return false;
      // An escape can put a blank into a class name, but no single token can contain one, so
      // nothing matches.
      predicate = HasXPathSpace(name) ? "[false()]" : "[" + TokenTest("@class", name) + "]";
    } else if (c == '[') {
      if (!ParseAttribute(&predicate)) return false;
    } else if (c == ':') {
      if (!ParsePseudo(&predicate)) return false;
    } else {
      break;
    }
    *predicates += predicate;
    any = true;
  }
  // Reached without having read any part. At the end, a comma or a combinator something is
  // missing, as after the ">" in "a >"; any other character is itself the problem.
  if (!any)
    return AtEnd() || Peek() == ',' || Peek() == '>' || Peek() == '+' || Peek() == '~'
               ? Fail(at, "expected a selector")
               : Unexpected(at);
  return true;
}

// Builds the path from left to right, one step for each compound: "ul > li a" becomes
// "//ul/li//a".
bool Translator::ParseComplex(std::string* out) {
  std::string element;
  std::string predicates;
  if (!ParseCompound(&element, &predicates)) return false;
  *out = "//" + ElementTest(element) + predicates;
  for (;;) {
    // Blanks may be a combinator, padding around another one, or trailing space; only the
    // character after them tells which.
    const bool spaced = SkipSpaces();
    char combinator = ' ';
    if (Peek() == '>' || Peek() == '+' || Peek() == '~') {
      combinator = css_[pos_++];
      SkipSpaces();
    } else if (!spaced || AtEnd() || Peek() == ',') {
      // Stops without judging what comes next. In "a*" the cursor is left on the "*", and Run
      // reports it as unexpected.
      return true;
    }
    if (!ParseCompound(&element, &predicates)) return false;
    switch (combinator) {
      case '>':
        *out += "/" + ElementTest(element) + predicates;
        break;
      case '~':
        *out += "/following-sibling::" + ElementTest(element) + predicates;
        break;
      case '+':
        // The very next element, whatever it is, and then whether it is the one named.
        *out += "/following-sibling::*[1]";
        // The name has to be a predicate after [1]: "h1 + p" gives
        // "//h1/following-sibling::*[1][self::p]", while "following-sibling::p[1]" would pass over
        // other elements to reach a p.
        if (element != "*") {
          *out += IsPlainXPathName(element) ? "[self::" + element + "]"
                                            : "[local-name()=" + XPathLiteral(element) + "]";
        }
        *out += predicates;
        break;
      default:
        *out += "//" + ElementTest(element) + predicates;
        break;
    }
  }
}

// Where `text` stops being valid UTF-8 or holds a character that XPath cannot (a control
// character, U+FFFE), or npos. A page's names and values never hold those either.
std::size_t InvalidCharacterAt(std::string_view text, bool* utf8) {
  // `utf8` is cleared at the start of each character and set once it has decoded, so on return it
  // tells broken encoding from a well-formed character that is not allowed. For empty text it is
  // left as the caller set it.
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    std::uint32_t code = lead;
    *utf8 = false;
    if (lead >= 0x80) {
      // C0 and C1 could only begin overlong forms, so leaving them out here makes a later check of
      // two-byte codes unnecessary.
      if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
      } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
      } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
      } else {
        return i;
      }
      // Must come before the loop, which reads `length` bytes without looking for the end.
      if (i + length > text.size()) return i;
      for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return i;
        // Each continuation byte adds six bits: C3 A9 starts with 3 and gives 3 * 64 + 0x29 =
        // 0xE9.
        code = (code << 6) | (next & 0x3F);
      }
      // Overlong forms, surrogates and values past Unicode.
      if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
          (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
        return i;
      }
    }
    *utf8 = true;
    if (!IsXmlChar(code) && code != '\f') return i;  // a form feed is a blank in CSS
    i += length;
  }
  return std::string_view::npos;
}

bool Translator::Run(std::string* xpath, std::string* error) {
  std::vector<std::string> alternatives;
  bool utf8 = true;
  // Runs before any parsing, because the methods above count on whole UTF-8 characters and on the
  // absence of NUL.
  if (const std::size_t bad = InvalidCharacterAt(css_, &utf8); bad != std::string_view::npos) {
    Fail(bad, utf8 ? "invalid character" : "invalid UTF-8");
    if (error != nullptr) *error = error_;
    return false;
  }
  SkipSpaces();
  // A selector of blanks alone gets a message of its own, without a column.
  if (AtEnd()) {
    if (error != nullptr) *error = "empty selector";
    return false;
  }
  for (;;) {
    std::string one;
    // The failed method has filled error_ already, so leaving the loop is enough.
    if (!ParseComplex(&one)) break;
    alternatives.push_back(std::move(one));
    SkipSpaces();
    if (AtEnd()) {
      std::string joined;
      for (const std::string& alternative : alternatives) {
        if (!joined.empty()) joined += " | ";
        joined += alternative;
      }
      // Written only when the whole list has parsed, so a failure leaves the caller's string
      // untouched. A null pointer is accepted, which makes the call a mere check of the selector.
      if (xpath != nullptr) *xpath = std::move(joined);
      return true;
    }
    if (Peek() != ',') {
      Unexpected(pos_);
      break;
    }
    // After a comma the loop demands another alternative, so "a," ends in an error instead of
    // being read as "a".
    ++pos_;
    SkipSpaces();
  }
  if (error != nullptr) *error = error_;
  return false;
}

}  // namespace

// Makes a new Translator for each call, since a run leaves its cursor and message behind. Both
// output pointers may be null.
bool CssToXPath(std::string_view css, std::string* xpath, std::string* error) {
  Translator translator(css);
  return translator.Run(xpath, error);
}

}  // namespace pw::compare
