#pragma once

#include <string>

namespace pw::platform {

// Message boxes: a text with an icon and a set of buttons; the answer is the button
// pressed. Called on the UI thread only.
class Prompt {
 public:
  enum class Icon { kInformation, kWarning, kError, kQuestion };
  enum class Buttons { kOk, kOkCancel, kRetryCancel, kYesNo };
  enum class Answer { kOk, kCancel, kRetry, kYes, kNo };

  virtual ~Prompt() = default;
  virtual Answer Show(const std::string& text, Icon icon, Buttons buttons) = 0;
};

}  // namespace pw::platform
