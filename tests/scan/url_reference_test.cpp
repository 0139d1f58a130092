/*
 * Resolves a table of references against one base URL that has a path, a parameter and a query, so
 * a part wrongly kept or dropped shows in the result. Three more calls use bases of other shapes.
 */
#include "scan/url_reference.h"

#include <gtest/gtest.h>

namespace pw {
namespace {

TEST(UrlReference, ResolvesAsBrowsersDo) {
  // The examples of RFC 3986, section 5.4, against its base, and the shapes servers send.
  const char* base = "http://a/b/c/d;p?q";
  const struct {
    const char* reference;
    const char* expected;
  } cases[] = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"./../g", "http://a/b/g"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"https://other/x", "https://other/x"},
      {"HTTP://Other:81/x", "HTTP://Other:81/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    EXPECT_EQ(ResolveReference(base, c.reference), c.expected);
  }
  // This base has no path at all, so the slash before "moved" has to be supplied.
  EXPECT_EQ(ResolveReference("http://h:8080", "moved"), "http://h:8080/moved");
  EXPECT_EQ(ResolveReference("https://h/dir/page", "/moved"), "https://h/moved");
  EXPECT_EQ(ResolveReference("https://h/dir/page", "//cdn/x"), "https://cdn/x");
}

}  // namespace
}  // namespace pw
