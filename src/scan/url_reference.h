#pragma once

#include <string>
#include <string_view>

namespace pw {

// Resolves a redirection target against the URL that answered with it, as browsers do
// (RFC 3986, section 5.2): "/moved", "moved", "../x", "?q" and "//host/path" become whole
// URLs. A target that names its own scheme comes back exactly as it was given.
std::string ResolveReference(std::string_view base, std::string_view reference);

}  // namespace pw
