/*
 * Turns the window placement into its settings text and back; both functions must list the fields
 * in the same order.
 */
#include "app/window_placement.h"

#include <cstdio>

namespace pw {

bool ParseWindowPos(const std::string& text, WindowPlacement* placement) {
  // Read into a local first, since sscanf may fill some fields before it fails.
  WindowPlacement read;
  if (std::sscanf(text.c_str(), "%u,%u,%d,%d,%d,%d,%d,%d,%d,%d", &read.flags, &read.show,
                  &read.min_x, &read.min_y, &read.max_x, &read.max_y, &read.left, &read.top,
                  &read.right, &read.bottom) != 10) {
    return false;
  }
  *placement = read;
  return true;
}

std::string FormatWindowPos(const WindowPlacement& p) {
  // Ten 32-bit numbers of up to 11 characters, nine commas and the terminator need 120 bytes at
  // most.
  char text[160];
  std::snprintf(text, sizeof text, "%u,%u,%d,%d,%d,%d,%d,%d,%d,%d", p.flags, p.show, p.min_x,
                p.min_y, p.max_x, p.max_y, p.left, p.top, p.right, p.bottom);
  return text;
}

}  // namespace pw
