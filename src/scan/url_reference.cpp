/*
 * Builds a whole URL from a redirection target by cutting the base into pieces and reusing those
 * the target leaves out. ResolveReference takes the base apart with Split, joins the paths and has
 * RemoveDotSegments tidy the result. NamesOtherScheme stands apart and shares only SchemeLength
 * with it. The text is handled as it stands: nothing is percent-decoded or checked for validity.
 */
#include "scan/url_reference.h"

#include <vector>

#include "platform/text.h"

namespace pw {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The length of "scheme:" at the start of `text`, or 0 when it has no scheme.
std::size_t SchemeLength(std::string_view text) {
  if (text.empty() || !IsAlpha(text[0])) return 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return i + 1;
    // A slash ends the search, so a colon later in a path, as in "a/b:c", makes no scheme.
    if (!IsAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

// Views into the text given to Split, which must outlive them. Joined in order they give that text
// back without its fragment.
struct Parts {
  std::string_view scheme;     // with its ':'
  std::string_view authority;  // with its "//", or empty
  std::string_view path;
  std::string_view query;  // with its '?', or empty
};

Parts Split(std::string_view url) {
  Parts parts;
  parts.scheme = url.substr(0, SchemeLength(url));
  url.remove_prefix(parts.scheme.size());
  // The fragment goes first, as a '/' or '?' inside it would otherwise be taken for a path or
  // query.
  if (const auto hash = url.find('#'); hash != std::string_view::npos) url = url.substr(0, hash);
  if (url.starts_with("//")) {
    const auto end = url.find_first_of("/?", 2);
    parts.authority = url.substr(0, end);
    url.remove_prefix(parts.authority.size());
  }
  const auto question = url.find('?');
  parts.path = url.substr(0, question);
  if (question != std::string_view::npos) parts.query = url.substr(question);
  return parts;
}

// RFC 3986 5.2.4: "." and ".." segments taken out of a path.
std::string RemoveDotSegments(std::string_view path) {
  std::vector<std::string_view> segments;
  const bool absolute = path.starts_with('/');
  if (absolute) path.remove_prefix(1);
  bool trailing_slash = false;
  while (true) {
    const auto slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    if (segment == "..") {
      // A ".." with nothing left to remove is ignored, so "/../x" becomes "/x".
      if (!segments.empty()) segments.pop_back();
      // A path that ends in ".." or "." names a directory and keeps a closing slash: "/a/b/.."
      // becomes "/a/".
      trailing_slash = last;
    } else if (segment == ".") {
      trailing_slash = last;
    } else {
      // Empty segments are kept too, which preserves "a//b" and the final slash of "/a/".
      segments.push_back(segment);
      trailing_slash = false;
    }
    if (last) break;
    path.remove_prefix(slash + 1);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += '/';
    out.append(segments[i]);
  }
  // The check of the last character keeps "/.." at "/" rather than "//".
  if (trailing_slash && !out.empty() && out.back() != '/') out += '/';
  return out;
}

}  // namespace

bool NamesOtherScheme(std::string_view text) {
  const std::size_t length = SchemeLength(text);
  if (length == 0) return false;
  const std::string_view scheme = text.substr(0, length - 1);
  if (platform::EqualNoCase(scheme, "http") || platform::EqualNoCase(scheme, "https")) return false;
  // A port: one digit or more, up to the end or the path, query or fragment.
  std::size_t end = length;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  // At least one digit is needed: "example.com:8080/path" passes as a port, "mailto:" does not.
  const bool port = end > length && (end == text.size() || text[end] == '/' || text[end] == '?' ||
                                     text[end] == '#');
  return !port;
}

std::string ResolveReference(std::string_view base, std::string_view reference) {
  if (SchemeLength(reference) > 0) return std::string(reference);
  const Parts b = Split(base);
  std::string out(b.scheme);
  if (reference.starts_with("//")) {
    out.append(reference);
    return out;
  }
  out.append(b.authority);
  std::string_view fragment;
  if (const auto hash = reference.find('#'); hash != std::string_view::npos) {
    // Set aside until the end, so that a '?' within it is not read as a query. The base's own
    // fragment is never carried over.
    fragment = reference.substr(hash);
    reference = reference.substr(0, hash);
  }
  if (reference.empty()) {
    // An empty target, or one with only a fragment such as "#top", keeps the base's path and
    // query.
    out.append(b.path);
    out.append(b.query);
  } else if (reference.starts_with('?')) {
    out.append(b.path.empty() && !b.authority.empty() ? "/" : b.path);
    out.append(reference);
  } else {
    const auto question = reference.find('?');
    const std::string_view ref_path = reference.substr(0, question);
    std::string merged;
    if (ref_path.starts_with('/')) {
      merged = ref_path;
    } else if (!b.authority.empty() && b.path.empty()) {
      merged = "/" + std::string(ref_path);
    } else {
      // The base's last segment is replaced: "/a/b/c" with "../x" merges to "/a/b/../x", which
      // then becomes "/a/x".
      const auto last_slash = b.path.rfind('/');
      merged =
          std::string(last_slash == std::string_view::npos ? "" : b.path.substr(0, last_slash + 1));
      merged.append(ref_path);
    }
    out.append(RemoveDotSegments(merged));
    // Added after the dot segments are gone, so that "/../" inside a query stays untouched.
    if (question != std::string_view::npos) out.append(reference.substr(question));
  }
  out.append(fragment);
  return out;
}

}  // namespace pw
