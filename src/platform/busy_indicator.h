#pragma once

namespace pw::platform {

// Tells the user that the program is busy and will not answer for a moment (the wait
// cursor of the desktop program). Begin and End come in pairs and may nest. UI thread only.
class BusyIndicator {
 public:
  virtual ~BusyIndicator() = default;
  virtual void Begin() = 0;
  virtual void End() = 0;
};

// The indicator the engine shows its long waits with; none (the default) shows nothing.
// Set on the UI thread; it must outlive every BusyScope.
void SetBusyIndicator(BusyIndicator* indicator);

// Shows the indicator for the scope's lifetime. UI thread only.
class BusyScope {
 public:
  BusyScope();
  ~BusyScope();
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  BusyIndicator* indicator_;  // the one set when the scope began, so End matches Begin
};

}  // namespace pw::platform
