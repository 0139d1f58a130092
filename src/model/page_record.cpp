#include "model/page_record.h"

#include <chrono>

#include "model/archive.h"

namespace pw {

CUrl::~CUrl() {
  // A page check may still work on a copy of this record; it lowers the count when it
  // stores its results, and it never waits for the thread that destroys the record while
  // the count is raised, so this wait ends. The time-out guards against a missed notice.
  std::unique_lock lock(mutex_);
  while (busy_count > 0) idle_.wait_for(lock, std::chrono::milliseconds(100));
}

CUrl& CUrl::operator=(const CUrl& other) {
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
  status_code = other.status_code;
  keep_local_copy = other.keep_local_copy;
  body_lines = other.body_lines;
  return *this;
}

void CUrl::LowerBusy() {
  if (busy_count > 0) --busy_count;
  if (busy_count == 0) idle_.notify_all();
}

void CUrl::Serialize(ArchiveWriter& archive) {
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
  status_code = kStatusUnknown;
}

bool CUrl::Serialize(ArchiveReader& archive) {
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
