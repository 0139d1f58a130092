#pragma once

#include <mutex>

#include "platform/adaptive_mutex.h"

namespace pw {

class LineConnection;
class ScanQueue;
struct ScanContext;

// The queue's lock and the connection-creation lock, shared with the page check and the
// tests. Lock order: a page's lock, then the queue lock, then a worker's connection lock,
// never the reverse. The connection-creation lock is one for the whole program, whatever
// queue a worker belongs to: it is held for the creation of one wake-up descriptor alone,
// and nothing is taken under it.
std::recursive_mutex& QueueLock(ScanQueue& queue);
platform::AdaptiveMutex& ConnectionCreationLock();

// Makes `connection` (or none) the context's published connection. Takes the context's
// connection lock.
void PublishConnection(ScanContext& context, LineConnection* connection);

}  // namespace pw
