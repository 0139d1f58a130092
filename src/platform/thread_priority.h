#pragma once

namespace pw::platform {

// Lowers the calling thread's priority one step below normal (nice +1 for this thread
// only), so page checks never compete with the user interface. Failure is harmless.
void LowerCurrentThreadPriority();

}  // namespace pw::platform
