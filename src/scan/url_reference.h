#pragma once

#include <string>
#include <string_view>

namespace pw {

// Resolves a redirection target against the URL that answered with it, as browsers do
// (RFC 3986, section 5.2): "/moved", "moved", "../x", "?q" and "//host/path" become whole
// URLs. A target that names its own scheme comes back exactly as it was given.
std::string ResolveReference(std::string_view base, std::string_view reference);

// True when `text` begins with a scheme (a letter, then letters, digits, "+", "-" or ".",
// then ":") other than http or https, in any case: "javascript:", "mailto:", "ftp:".
// A host name followed by a port number ("example.com:8080/path") names no scheme.
bool NamesOtherScheme(std::string_view text);

}  // namespace pw
