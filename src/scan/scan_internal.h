#pragma once

#include <mutex>

#include "platform/adaptive_mutex.h"

namespace pw {

class LineConnection;
struct ScanContext;

// The queue's own locks, shared with the page check. Lock order: a page's lock, then the
// queue lock, then a worker's connection lock, never the reverse. The connection-creation
// lock is held for the creation of one wake-up descriptor alone, and nothing is taken under
// it.
std::recursive_mutex& QueueLock();
platform::AdaptiveMutex& ConnectionCreationLock();

// Makes `connection` (or none) the context's published connection. Takes the context's
// connection lock.
void PublishConnection(ScanContext& context, LineConnection* connection);

}  // namespace pw
