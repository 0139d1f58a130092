#pragma once

#include <string>

namespace pw {

// The main window's placement as the "WindowPos" setting keeps it: ten numbers written
// "%u,%u,%d,%d,%d,%d,%d,%d,%d,%d".
struct WindowPlacement {
  static constexpr unsigned kMaximizedFlag = 2;  // in `flags`: maximised when written
  enum : unsigned { kShowNormal = 1, kShowMinimized = 2, kShowMaximized = 3 };

  unsigned flags = 0;
  unsigned show = kShowNormal;
  int min_x = -1, min_y = -1;                    // the minimised position (not used when read)
  int max_x = -1, max_y = -1;                    // the maximised position (not used when read)
  int left = 0, top = 0, right = 0, bottom = 0;  // the normal (restored) rectangle
};

// False, leaving `placement` as it was, unless `text` yields all ten numbers.
bool ParseWindowPos(const std::string& text, WindowPlacement* placement);
std::string FormatWindowPos(const WindowPlacement& placement);

}  // namespace pw
