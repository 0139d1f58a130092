#pragma once

#include <string>
#include <vector>

#include "platform/prompt.h"

namespace pw::test {

// Message boxes that nobody sees: every question is answered Cancel.
class SilentPrompt final : public platform::Prompt {
 public:
  Answer Show(const std::string&, Icon, Buttons) override { return Answer::kCancel; }
};

// Message boxes answered OK at once, their texts kept.
class OkPrompt final : public platform::Prompt {
 public:
  Answer Show(const std::string& text, Icon, Buttons) override {
    texts.push_back(text);
    return Answer::kOk;
  }
  std::vector<std::string> texts;
};

}  // namespace pw::test
