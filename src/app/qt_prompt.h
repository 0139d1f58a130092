#pragma once

#include "platform/busy_indicator.h"
#include "platform/prompt.h"

namespace pw {

// The program's message boxes: a modal QMessageBox over the active window, titled
// "Pagewarden", with the icon and buttons asked for. UI thread.
class QtPrompt final : public platform::Prompt {
 public:
  Answer Show(const std::string& text, Icon icon, Buttons buttons) override;
};

// The wait cursor over every window of the program while the engine waits (stopping the
// scans, clearing a long list); Begin and End nest. UI thread.
class WaitCursor final : public platform::BusyIndicator {
 public:
  void Begin() override;
  void End() override;
};

}  // namespace pw
