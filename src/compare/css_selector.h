#pragma once

#include <string>
#include <string_view>

namespace pw::compare {

// Translates a CSS selector list into one XPath 1.0 expression that selects the same
// elements of an HTML document parsed by libxml2 (element and attribute names lower case),
// in document order. The forms understood: type, `*`, `#id`, `.class`, `[attr]`, `[attr=v]`,
// `[attr~=v]`, `[attr^=v]`, `[attr$=v]`, `[attr*=v]`, the descendant (blank), child (`>`),
// next-sibling (`+`) and later-sibling (`~`) combinators, `:first-child`, `:last-child`,
// `:nth-child(n | odd | even | an+b)` and comma lists. Names and values may hold CSS escapes.
//
// On anything else returns false and stores in `error` what stopped it and where, counted in
// characters from 1: "unsupported selector ':hover' at 5", "expected a name at 2". A pure
// function: any thread, any input (the translation is linear in the selector's length).
bool CssToXPath(std::string_view css, std::string* xpath, std::string* error);

}  // namespace pw::compare
