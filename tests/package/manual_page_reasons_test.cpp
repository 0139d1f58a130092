// The manual page of pagewarden-cli explains every reason that the program gives for an
// unavailable page, each under the very text it prints.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "model/unavailable_reason.h"

namespace pw {
namespace {

TEST(ManualPage, ExplainsEveryUnavailableReason) {
  std::ifstream file(PAGEWARDEN_CLI_MANUAL_PAGE);
  ASSERT_TRUE(file) << PAGEWARDEN_CLI_MANUAL_PAGE;
  std::stringstream text;
  text << file.rdbuf();
  const std::string page = text.str();
  // Every reason from the first after kNone to the last, kWatchNotApplicable.
  for (int value = static_cast<int>(UnavailableReason::kNone) + 1;
       value <= static_cast<int>(UnavailableReason::kWatchNotApplicable); ++value) {
    const std::string reason = UnavailableReasonText(static_cast<UnavailableReason>(value));
    SCOPED_TRACE(reason);
    ASSERT_FALSE(reason.empty());
    EXPECT_NE(page.find("\n.B \"" + reason + "\"\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace pw
