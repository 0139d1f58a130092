// Rules as the database or the clipboard hands them back, damaged or not: reading them is
// never a crash, what is read is stored and read again to the same text, and checking them
// and applying them to a page (selector, patterns, counts) is never a crash either; text is
// taken exactly when the rules are valid or fail only on that page.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "compare/watch_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const pw::compare::WatchRules rules = pw::compare::ParseRules(text);
  const std::string stored = pw::compare::SerializeRules(rules);
  if (pw::compare::SerializeRules(pw::compare::ParseRules(stored)) != stored) std::abort();
  if (rules.min_words < 1) std::abort();
  const pw::compare::RulesErrors errors = pw::compare::Validate(rules);
  static constexpr char kPage[] =
      "<html><head><title>t</title></head><body><div id=a class='x y'><p lang=en>one 123</p>"
      "<p>two</p></div><ul><li>1<li class=x>2<li>3</ul></body></html>";
  const pw::compare::SelectedText selected = pw::compare::SelectText(kPage, "text/html", rules);
  if (!errors.ignore_patterns.empty() && selected.ok) std::abort();
  if (selected.ok != selected.reason.empty()) std::abort();
  (void)pw::compare::CountsAsChanged(rules, 3, 1);
  return 0;
}
