/*
 * Checks the translation of CSS selectors to XPath from both sides. Selectors that are supported
 * are translated, run by libxml2 on a small page and compared by the labels of the elements they
 * find, so the wording of the XPath is left free. Those that are not must be refused with an exact
 * message and position. Matches() does the whole trip for the first kind and returns a failure as
 * if it were a label, which makes it appear in the failed comparison.
 */
#include "compare/css_selector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>

#include <memory>
#include <string>
#include <vector>

namespace pw::compare {
namespace {

using ::testing::ElementsAreArray;

// Every element that the cases tell apart carries an id or a short text of its own.
constexpr char kPage[] = R"(<!DOCTYPE html>
<html><head><title>t</title></head><body>
<div id="main" class="box  wide">
  <h1 id="top">Heading</h1>
  <p class="intro lead">p1</p>
  <p lang="en-GB" data-x="alpha beta" title='say "hi" it&#39;s'>p2</p>
  <ul id="list"><li>l1</li><li class="on">l2</li><li>l3</li><li>l4</li><li>l5</li></ul>
  <a href="https://example.test/docs.pdf" class="Lead">a1</a>
  <p id="a:b" class="x.y">p3</p>
</div>
<div class="boxed"><span>s1</span><em>e1</em><span>s2</span></div>
</body></html>)";

// libxml2 allocates the document, so it has to be released by xmlFreeDoc and not by delete.
struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

std::string Label(xmlNode* node) {
  // xmlGetProp returns a copy that belongs to the caller, so it is taken into a string and
  // released with xmlFree.
  if (xmlChar* id = xmlGetProp(node, reinterpret_cast<const xmlChar*>("id"))) {
    std::string label = "#" + std::string(reinterpret_cast<char*>(id));
    xmlFree(id);
    return label;
  }
  // Without an id, the label is the first direct text that is more than blanks and line breaks,
  // such as l2 for the second list item. Text deeper down is not looked at; the element's name is
  // the last resort.
  for (xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_TEXT_NODE && child->content != nullptr) {
      std::string text(reinterpret_cast<char*>(child->content));
      if (text.find_first_not_of(" \n") != std::string::npos) return text;
    }
  }
  return reinterpret_cast<const char*>(node->name);
}

// The labels of the elements that `css` selects on kPage, in document order.
std::vector<std::string> Matches(const std::string& css) {
  std::string xpath;
  std::string error;
  if (!CssToXPath(css, &xpath, &error)) return {"error: " + error};
  // The size leaves out the zero byte that ends the array, which is not part of the page.
  std::unique_ptr<xmlDoc, DocFree> doc(htmlReadMemory(
      kPage, sizeof kPage - 1, nullptr, "UTF-8",
      HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_RECOVER));
  xmlXPathContext* context = xmlXPathNewContext(doc.get());
  xmlXPathObject* result =
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), context);
  std::vector<std::string> labels;
  // An expression that libxml2 cannot evaluate yields no result object; the label then carries the
  // XPath, to show what the translation produced.
  if (result == nullptr || result->type != XPATH_NODESET) {
    labels.push_back("bad xpath: " + xpath);
  } else if (result->nodesetval != nullptr) {
    // The nodes belong to the document, so their labels are copied out while it is still alive; it
    // is freed last, on return.
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
      labels.push_back(Label(result->nodesetval->nodeTab[i]));
    }
  }
  xmlXPathFreeObject(result);
  xmlXPathFreeContext(context);
  return labels;
}

TEST(CssSelector, EachFormSelectsTheElementsABrowserWould) {
  // In :nth-child(an+b), n counts up from 0 and places start at 1. So 2n+3 gives 3 and 5 of the
  // five items, and -2n+5 gives 5, 3 and 1, listed in document order. Places count siblings of any
  // name: in .boxed the second child is the em, which also keeps span + span from matching. In
  // #\61\3a b the escapes are a and a colon; without the blank, b would be read as another hex
  // digit.
  const struct {
    const char* css;
    std::vector<std::string> matches;
  } cases[] = {
      {"h1", {"#top"}},
      {"H1", {"#top"}},  // type names are case-blind in HTML
      {"*#top", {"#top"}},
      {"#list", {"#list"}},
      {"li.on", {"l2"}},
      {".lead", {"p1"}},  // a class is one token of several, and case matters
      {".box.wide", {"#main"}},
      {".box", {"#main"}},  // not "boxed"
      {"p[lang]", {"p2"}},
      {"[lang=en-GB]", {"p2"}},
      {"[lang='en']", {}},
      {"p[data-x~=beta]", {"p2"}},
      {"p[data-x~=bet]", {}},
      {"p[data-x~='alpha beta']", {}},  // a token never holds a blank
      {"a[href^='https://']", {"a1"}},
      {"a[href$=\".pdf\"]", {"a1"}},
      {"a[href*=example]", {"a1"}},
      {"a[href^='']", {}},
      {"[title='say \"hi\" it\\'s']", {"p2"}},  // both kinds of quote in one value
      {"#a\\:b", {"#a:b"}},                     // escapes in names
      {".x\\.y", {"#a:b"}},
      {"#\\61\\3a b", {"#a:b"}},      // hex escapes, the blank ending one
      {"#\\3 a, [title='\\0']", {}},  // characters no page holds match nothing
      {"div p", {"p1", "p2", "#a:b"}},
      {"body > p", {}},
      {"#main > p", {"p1", "p2", "#a:b"}},
      {"h1 + p", {"p1"}},
      {"h1 + ul", {}},
      {"h1 ~ p", {"p1", "p2", "#a:b"}},
      {"span + span", {}},
      {"span ~ span", {"s2"}},
      {"li:first-child", {"l1"}},
      {"li:last-child", {"l5"}},
      {"li:nth-child(2)", {"l2"}},
      {"li:nth-child(odd)", {"l1", "l3", "l5"}},
      {"li:nth-child(EVEN)", {"l2", "l4"}},
      {"li:nth-child(3n)", {"l3"}},
      {"li:nth-child(2n+3)", {"l3", "l5"}},
      {"li:nth-child( n + 4 )", {"l4", "l5"}},
      {"li:nth-child(-n+2)", {"l1", "l2"}},
      {"li:nth-child(-2n+5)", {"l1", "l3", "l5"}},
      {"li:nth-child(0)", {}},
      {"li:nth-child(-3)", {}},
      {"div > :first-child", {"#top", "s1"}},
      {".boxed :nth-child(2)", {"e1"}},
      {"h1, li.on,em", {"#top", "l2", "e1"}},   // the union in document order
      {"li.on, ul > li:nth-child(2)", {"l2"}},  // each element once
      {"  #main\n\t> h1  ", {"#top"}},
      {"div#main ul#list li.on", {"l2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.css);
    EXPECT_THAT(Matches(c.css), ElementsAreArray(c.matches));
  }
}

TEST(CssSelector, AnythingElseNamesWhatAndWhere) {
  // Positions count from 1. An unclosed bracket or string is reported where it opens, as in
  // [lang='en] with its quote at 7, while something missing at the end is reported one past the
  // last character, as in "a," at 3. The selector is a std::string because one case holds a zero
  // byte.
  const struct {
    std::string css;
    const char* error;
  } cases[] = {
      {"", "empty selector"},
      {"   ", "empty selector"},
      {"li a:hover", "unsupported selector ':hover' at 5"},
      {"p::before", "unsupported selector '::before' at 2"},
      {"p:not(.a)", "unsupported selector ':not' at 2"},
      {"li:first-child(2)", "unsupported selector ':first-child' at 3"},
      {"[lang|=en]", "unsupported selector '|=' at 6"},
      {"[lang=en i]", "unsupported attribute flag 'i' at 10"},
      {"a,", "expected a selector at 3"},
      {", a", "expected a selector at 1"},
      {"a > > b", "expected a selector at 5"},
      {"a >", "expected a selector at 4"},
      {"#", "expected a name at 2"},
      {".1x", "expected a name at 2"},
      {"[", "expected a name at 2"},
      {"[lang", "unclosed '[' at 1"},
      {"[lang='en]", "unclosed string at 7"},
      {"[lang=en", "unclosed '[' at 1"},
      {"[lang!=en]", "unexpected '!' at 6"},
      {"li:nth-child(2", "unclosed '(' at 13"},
      {"li:nth-child(n+)", "bad :nth-child argument 'n+' at 3"},
      {"li:nth-child(2 n)", "bad :nth-child argument '2 n' at 3"},
      {"li:nth-child(9999999999)", "bad :nth-child argument '9999999999' at 3"},
      {"a | b", "unexpected '|' at 3"},
      {"é|", "unexpected '|' at 2"},  // counted in characters, not bytes
      {"a\\", "unfinished escape at 2"},
      {"p.\xC3(", "invalid UTF-8 at 3"},
      {"p.\xED\xA0\x80", "invalid UTF-8 at 3"},  // a surrogate
      {std::string("p\0b", 3), "invalid character at 2"},
      {"[title='a\x01']", "invalid character at 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.css);
    // Filled beforehand to show that a refused selector leaves the caller's output as it was.
    std::string xpath = "unchanged";
    std::string error;
    EXPECT_FALSE(CssToXPath(c.css, &xpath, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(xpath, "unchanged");
  }
}

TEST(CssSelector, LongListsTranslateWhole) {
  std::string css;
  for (int i = 0; i < 2000; ++i) css += (i == 0 ? "" : ", ") + std::string("li.on");
  std::string xpath;
  // The error pointer may be null when the caller does not want the message.
  ASSERT_TRUE(CssToXPath(css, &xpath, nullptr));
  // All 2000 parts select the same item, which must come out once. Running the result also shows
  // that libxml2 accepts an expression of this length, which a successful translation alone would
  // not.
  EXPECT_THAT(Matches(css), ElementsAreArray({"l2"}));
}

}  // namespace
}  // namespace pw::compare
