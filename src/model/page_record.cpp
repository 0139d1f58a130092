#include "model/page_record.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "model/archive.h"

namespace pw {

namespace {

// One wake-up for all records: a record is destroyed while a check works on it only
// rarely, and a condition per record would cost every record an allocation. The
// generation tells a waiter that some busy count fell to 0 after it last looked.
std::mutex idle_mutex;
std::condition_variable idle_changed;
std::uint64_t idle_generation = 0;  // Guarded by idle_mutex.

}  // namespace

PageRecord::~PageRecord() {
  // A page check may still work on a copy of this record; it lowers the count when it
  // stores its results, and it never waits for the thread that destroys the record while
  // the count is raised, so this wait ends.
  for (;;) {
    std::uint64_t seen = 0;
    {
      std::lock_guard idle(idle_mutex);
      seen = idle_generation;
    }
    {
      PageLock lock(mutex_);
      if (busy_count == 0) return;
    }
    std::unique_lock idle(idle_mutex);
    idle_changed.wait(idle, [seen] { return idle_generation != seen; });
  }
}

PageRecord& PageRecord::operator=(const PageRecord& other) {
  if (this == &other) return *this;
  url = other.url;
  description = other.description;
  header = other.header;
  changed = other.changed;
  signature = other.signature;
  first_scanned = other.first_scanned;
  last_scanned = other.last_scanned;
  last_updated = other.last_updated;
  last_accessed = other.last_accessed;
  frequency = other.frequency;
  unavailable_reason = other.unavailable_reason;
  last_attempt = other.last_attempt;
  wait_until = other.wait_until;
  keep_local_copy = other.keep_local_copy;
  body_lines = other.body_lines;
  return *this;
}

void PageRecord::LowerBusy() {
  if (busy_count > 0) --busy_count;
  if (busy_count != 0) return;
  // Lock order: the page's lock (held by the caller), then idle_mutex.
  {
    std::lock_guard idle(idle_mutex);
    ++idle_generation;
  }
  idle_changed.notify_all();
}

void PageRecord::Write(ArchiveWriter& archive) const {
  archive.WriteString(url);
  archive.WriteString(description);
  archive.WriteString(header);
  archive.WriteInt32(first_scanned);
  archive.WriteInt32(last_scanned);
  archive.WriteInt32(last_updated);
  archive.WriteInt32(last_accessed);
  archive.WriteInt32(changed);
  archive.WriteString(signature);
  archive.WriteInt32(frequency);
  archive.WriteInt32(keep_local_copy);
}

std::size_t PageRecord::StoredSizeBound() const {
  constexpr std::size_t kLongestPrefix = 7;  // a string's length as 0xFF, 0xFFFF, then 32 bits
  return url.size() + description.size() + header.size() + signature.size() + 4 * kLongestPrefix +
         7 * sizeof(std::int32_t);
}

bool PageRecord::Read(ArchiveReader& archive) {
  archive.ReadString(&url);
  archive.ReadString(&description);
  archive.ReadString(&header);
  archive.ReadInt32(&first_scanned);
  archive.ReadInt32(&last_scanned);
  archive.ReadInt32(&last_updated);
  archive.ReadInt32(&last_accessed);
  archive.ReadInt32(&changed);
  archive.ReadString(&signature);
  archive.ReadInt32(&frequency);
  archive.ReadInt32(&keep_local_copy);
  if (archive.failed()) return false;
  keep_local_copy = keep_local_copy != 0 ? 1 : 0;
  if (frequency >= 4) frequency = kManual;
  return true;
}

}  // namespace pw
