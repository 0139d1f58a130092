#pragma once

#include <string>

#include "platform/prompt.h"

namespace pw::test {

// Message boxes that nobody sees: every question is answered Cancel.
class SilentPrompt final : public platform::Prompt {
 public:
  Answer Show(const std::string&, Icon, Buttons) override { return Answer::kCancel; }
};

}  // namespace pw::test
