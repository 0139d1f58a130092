#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "model/unavailable_reason.h"
#include "platform/clock.h"

namespace pw {

class ArchiveReader;
class ArchiveWriter;

// Scan frequencies as the pages file stores them.
enum : std::int32_t { kHourly = 0, kDaily = 1, kWeekly = 2, kManual = 3 };

// The values of the row states (RowState) that the list window computes for its rows;
// none of them is stored.
enum : std::int32_t {
  kStatusUnknown = -1,
  kStatusNone = 0,
  kStatusUpdating = 1,
  kStatusChanged = 2,
  kStatusUnavailable = 3
};

// One watched page: its address and description, how often it is scanned, what the last
// check found, and the kept text for the local copy.
//
// Every field is read and written only while holding the record's lock (Lock/Unlock or a
// PageLock on mutex()), on any thread. The lock is re-entrant. A thread that holds it may
// take the scan queue's lock; never the reverse. The busy count counts the page checks
// that work on a copy of the record; destruction waits until it is 0.
class PageRecord {
  // First, with the busy count and the changed flag beside it: a command over a long list
  // locks each record and reads its flag, one fetch from memory per record instead of two.
  std::recursive_mutex mutex_;

 public:
  PageRecord() = default;
  ~PageRecord();
  // Copies every field but the lock and the busy count; the body lines are replaced.
  // The caller holds the locks that other threads could contend for.
  PageRecord& operator=(const PageRecord& other);
  PageRecord(const PageRecord&) = delete;

  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }
  std::recursive_mutex& mutex() { return mutex_; }

  // Stores the eleven file fields. Caller holds the lock.
  void Write(ArchiveWriter& archive) const;
  // At least the bytes that Write stores. Caller holds the lock.
  std::size_t StoredSizeBound() const;
  // Loads the eleven file fields and clamps the frequency and the local-copy flag. Returns
  // false when the bytes run out; the record is then not to be used. Caller holds the lock
  // (or no other thread can reach the record yet).
  bool Read(ArchiveReader& archive);

  // A page check raises the busy count when it takes its copy and lowers it when it stores
  // its results. Caller holds the lock.
  void RaiseBusy() { ++busy_count; }
  void LowerBusy();

  std::int32_t busy_count = 0;
  std::int32_t changed = 0;
  std::string url;
  std::string description;
  std::string header;                   // header lines of the last response, each followed by CR LF
  std::vector<std::string> body_lines;  // the text for the local copy; never stored
  std::string signature;                // a "Last-modified: " value or "CRC = 0x%08lx"
  std::int32_t keep_local_copy = 0;
  platform::TimeValue first_scanned = 0;
  platform::TimeValue last_scanned = 0;
  platform::TimeValue last_updated = 0;
  platform::TimeValue last_accessed = 0;
  std::int32_t frequency = kDaily;
  // Why the last check found no response; not stored. Set by the check's store.
  UnavailableReason unavailable_reason = UnavailableReason::kNone;
  // When the last check whose results were stored began, whether or not it reached the
  // server (last_scanned counts only checks that connected); 0 for none since the list was
  // loaded. Not stored. Set by the check's store.
  platform::TimeValue last_attempt = 0;
  // With kSiteAskedToWait: until when the page's site asked not to be asked again. Not
  // stored. Set by the check's store.
  platform::TimeValue wait_until = 0;
};

using PageLock = std::lock_guard<std::recursive_mutex>;

}  // namespace pw
