#pragma once

#include <string>

#include "platform/prompt.h"

namespace pw::fuzz {

// Message boxes that nobody sees: every question is answered Cancel. The fuzz targets link
// no test framework, so they keep this one of their own.
class SilentPrompt final : public platform::Prompt {
 public:
  Answer Show(const std::string&, Icon, Buttons) override { return Answer::kCancel; }
};

}  // namespace pw::fuzz
