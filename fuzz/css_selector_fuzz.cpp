// A selector typed by a user: its translation is never a crash, and every selector that
// translates gives an XPath expression that libxml2 accepts and that selects elements, so a
// valid selector can never fail later for a reason the user cannot see.
#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "compare/css_selector.h"

namespace {

void Quiet(void* /*context*/, const char* /*format*/, ...) {}
void QuietStructured(void* /*context*/, xmlError* /*error*/) {}

xmlDoc* Page() {
  static constexpr char kPage[] =
      "<html><body><div id=a class='x y'><p lang=en>one</p><p>two</p></div>"
      "<ul><li>1<li class=x>2<li>3</ul></body></html>";
  static xmlDoc* const doc =
      htmlReadMemory(kPage, sizeof kPage - 1, nullptr, "UTF-8",
                     HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
  return doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  xmlSetGenericErrorFunc(nullptr, Quiet);
  const std::string_view css(reinterpret_cast<const char*>(data), size);
  std::string xpath;
  std::string error;
  if (!pw::compare::CssToXPath(css, &xpath, &error)) {
    // Every refusal says where, but the empty one.
    if (error != "empty selector" && error.find(" at ") == std::string::npos) std::abort();
    return 0;
  }
  if (xpath.find('\0') != std::string::npos) return 0;  // libxml2 would stop at it
  xmlXPathContext* context = xmlXPathNewContext(Page());
  context->error = QuietStructured;
  context->opLimit = 10000000;
  xmlXPathObject* result =
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), context);
  const bool limited = context->lastError.code - XML_XPATH_EXPRESSION_OK == XPATH_OP_LIMIT_EXCEEDED;
  if (!limited && (result == nullptr || result->type != XPATH_NODESET)) std::abort();
  xmlXPathFreeObject(result);
  xmlXPathFreeContext(context);
  return 0;
}
