// A response's body made readable: never a crash, always valid UTF-8, nothing for binary
// content, and a page's text in whole lines with no blank one.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "compare/readable_text.h"
#include "compare/text_decoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line is the Content-Type value, the rest the body.
  const std::size_t split = input.find('\n');
  const std::string_view content_type =
      split == std::string_view::npos ? std::string_view() : input.substr(0, split);
  const std::string_view body = split == std::string_view::npos ? input : input.substr(split + 1);

  const pw::compare::PageText page = pw::compare::ReadableText(body, content_type);
  if (!pw::compare::IsValidUtf8(page.text)) std::abort();
  if (page.binary != page.charset.empty()) std::abort();
  if (page.binary && !page.text.empty()) std::abort();
  if (pw::compare::KindOfContent(body, content_type) == pw::compare::ContentKind::kHtml) {
    if (!page.text.empty() && page.text.back() != '\n') std::abort();
    if (page.text.find("\n\n") != std::string::npos || page.text.starts_with("\n")) std::abort();
  }
  return 0;
}
