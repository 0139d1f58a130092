#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/prompt.h"

namespace pw::test {

// Message boxes answered from a script, each one kept with its text, icon and buttons. A step
// of the script may change the world before it answers. A message past the end of the script
// is declined (OK when that is the only button, Cancel otherwise), or fails the test when the
// prompt is strict.
class ScriptedPrompt final : public platform::Prompt {
 public:
  enum class Unscripted { kDecline, kFail };
  struct Shown {
    std::string text;
    Icon icon;
    Buttons buttons;
  };

  ScriptedPrompt() = default;
  explicit ScriptedPrompt(Unscripted unscripted) : unscripted_(unscripted) {}

  Answer Show(const std::string& text, Icon icon, Buttons buttons) override {
    shown.push_back({text, icon, buttons});
    if (script.empty()) {
      if (unscripted_ == Unscripted::kFail) ADD_FAILURE() << "unexpected message: " << text;
      return buttons == Buttons::kOk ? Answer::kOk : Answer::kCancel;
    }
    auto step = std::move(script.front());
    script.pop_front();
    return step();
  }

  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    texts.reserve(shown.size());
    for (const Shown& s : shown) texts.push_back(s.text);
    return texts;
  }

  std::deque<std::function<Answer()>> script;
  std::vector<Shown> shown;

 private:
  Unscripted unscripted_ = Unscripted::kDecline;
};

}  // namespace pw::test
