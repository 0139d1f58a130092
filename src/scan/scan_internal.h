#pragma once

#include <mutex>

namespace pw {

class CLineSocket;
struct ScanContext;

// The queue's own locks, shared with the page check. Lock order: a page's lock, then the
// queue lock; the connection-creation lock, then the queue lock. Never the reverse.
std::recursive_mutex& QueueLock();
std::mutex& ConnectionCreationLock();

// Makes `connection` (or none) the context's published connection. Takes the queue lock.
void PublishConnection(ScanContext& context, CLineSocket* connection);

}  // namespace pw
