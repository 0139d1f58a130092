#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace pw::history {

// One fetched version of a page: the response's text as received (after transfer and
// content decoding), with the status line and content type it came with.
struct Version {
  std::int64_t fetched_at = 0;  // seconds since the epoch
  std::string status_line;
  std::string content_type;
  std::string body;
};

// What changed against the version before, worked out by the caller when it adds a
// version, so that lists and tooltips need not decompress anything.
struct Summary {
  int words_added = 0;
  int words_removed = 0;
  std::string first_added_words;  // the first few added words, as the caller chose them
};

// A stored version without its text.
struct VersionInfo {
  std::int64_t id = 0;  // for Load; ids grow in the order versions were added
  std::int64_t fetched_at = 0;
  std::string status_line;
  std::string content_type;
  std::int64_t size = 0;  // bytes of the text, uncompressed
  Summary summary;
};

// How much history is kept. Past either limit the oldest versions go first: a page's own
// oldest over its count, the oldest of all pages over the total. The version being added is
// always kept, so a page always has its newest version to compare the next one with.
// Every program on one database must use the same limits (the shared settings): each
// removes what its own limits do not allow.
struct Limits {
  int versions_per_page = 20;              // at least 1
  std::int64_t total_bytes = 500LL << 20;  // compressed bytes of all texts; at least 0
};

class VersionStore;

// A version to keep, for AddAll: the page's URL, the version and its summary.
struct NewVersion {
  std::string url;
  Version version;
  Summary summary;
};

// Open's answer. `store` is null when there is no history to be had, and `reason` says why
// in a few words ("read-only folder", "disk full", "locked by another program", "damaged").
// `store` may be set with a `reason` too: a damaged database was moved aside and a new one
// started, and the reason names where the old one went. Show a reason once.
struct OpenResult {
  std::unique_ptr<VersionStore> store;
  std::string reason;
};

// $XDG_DATA_HOME/pagewarden/history.sqlite, ~/.local/share/pagewarden/history.sqlite when
// XDG_DATA_HOME is unset, empty or relative.
std::string DefaultPath();

// The versions of pages this user's programs fetched, in one SQLite database that the window
// and the cli share (write-ahead log, so both may write at once), keyed by the exact URL text
// of the page. Texts are kept compressed with a checksum: a version whose bytes were damaged
// on disk does not load, rather than load wrong. Every change is one transaction, so a
// process killed at any point leaves the database whole. A failed write returns false with
// a reason and leaves the store as it was, ready for the next call. Nothing here ever
// touches the pages file: losing the history never loses the list.
//
// Any thread, several at once. Reads and writes use separate connections, so a read never
// waits behind this process's writes, nor (with the write-ahead log) behind another
// process's. Which calls may block:
// - the writes (Add, AddAll, Rename, Forget, ForgetAllBut, ForgetAll, SetLimits, SetRules) wait up
// to 5 s
//   while another process writes, and behind this process's other writes; keep them off the
//   UI thread where a wait would show. Compressing a text happens before the wait.
// - the reads (Versions, Load, Latest, SpaceUsed, Rules, AllRules) take milliseconds: they wait
//   behind another read of this process, and only in rare moments (another process
//   restoring the log after a crash) for another process.
// - Open reads only the database's schema, in milliseconds, unless the last program to use
//   it ended without closing it (a crash, a kill, a power cut): then the first store to open
//   it reads all of it once to check it, for 500 MB about 0.3 s when the file is in the page
//   cache and a few seconds from a cold disk, and any other Open waits for that check. It
//   may also wait up to 5 s while another process writes. Open it off the UI thread.
class VersionStore {
 public:
  // Opens the database at `path`, creating it and its folder as needed, with the users' lock
  // "NAME-users" beside it. A file there that is not a database, or fails its check, is
  // renamed to "NAME.damaged-YYYYMMDD-HHMMSS" (with its -wal and -shm files) and never
  // overwritten; a new database takes its place. A database made by a newer version of the
  // program is left alone and not opened.
  static OpenResult Open(const std::string& path, Limits limits = {});
  ~VersionStore();
  VersionStore(const VersionStore&) = delete;
  VersionStore& operator=(const VersionStore&) = delete;

  // Keeps `version` as the newest of `url`, with `summary` against the one before, then
  // removes what the limits no longer allow. False on failure, with the reason in `reason`
  // when it is not null, and in LastError.
  bool Add(std::string_view url, const Version& version, const Summary& summary,
           std::string* reason = nullptr);
  // Add of each of `versions` in turn, in one transaction: all of them are kept, or none
  // (false, with the reason). One write for many saves the waits of many.
  bool AddAll(std::span<const NewVersion> versions, std::string* reason = nullptr);
  // The versions of `url`, oldest first. Empty for a URL without history, and on failure.
  std::vector<VersionInfo> Versions(std::string_view url);
  // The whole version `id`; nothing when it is gone or its text is damaged.
  std::optional<Version> Load(std::int64_t id);
  // The newest version of `url`; nothing when it has none (or it is damaged).
  std::optional<Version> Latest(std::string_view url);

  // The page's URL was edited: its history and rules follow it. Versions the new URL already
  // had stay, with the moved ones among them in the order they were added (then the count
  // limit applies); the moved rules replace the new URL's when there are any.
  bool Rename(std::string_view old_url, std::string_view new_url);
  // Forgets the history and rules of every URL not in `kept_urls` (the URLs of the list
  // that was just saved). A pass over the URLs with history: tens of milliseconds for a
  // list of 65,534 pages.
  bool ForgetAllBut(const std::vector<std::string>& kept_urls);
  // Forgets the history and rules of the URLs in `urls` alone (pages deleted from a list,
  // when other lists may share the history).
  bool Forget(const std::vector<std::string>& urls);
  // Forgets every version and every rule.
  bool ForgetAll();

  // Compressed bytes of all kept texts: what Limits::total_bytes counts. -1 on failure.
  std::int64_t SpaceUsed();
  // Takes new limits and removes at once what they no longer allow. False when that
  // removal failed; the new limits hold from the next Add either way.
  bool SetLimits(Limits limits);
  Limits CurrentLimits() const;

  // The watch rules of `url`, an opaque text kept for it; nothing when it has none.
  std::optional<std::string> Rules(std::string_view url);
  // The rules of every URL that has them, in one read: for a scan of many pages, which
  // would otherwise ask once per page. Nothing on failure.
  std::optional<std::vector<std::pair<std::string, std::string>>> AllRules();
  // Keeps `rules` for `url`; an empty text clears them.
  bool SetRules(std::string_view url, std::string_view rules);

  // Copies what the write-ahead log holds into the database file, as the last store to
  // close does too: a program about to end may have it done beside other work, leaving its
  // close little to wait for. Waits behind this process's writes. False on failure.
  bool Checkpoint();

  // The reason of the last failure on any thread, in a few words ("disk full"). A copy,
  // since another thread may fail meanwhile.
  std::string LastError() const;
  const std::string& path() const { return path_; }

 private:
  VersionStore(std::string path, sqlite3* writer, sqlite3* reader, int users_fd, Limits limits);
  static OpenResult OpenIn(const std::string& path, const std::filesystem::path& parent,
                           Limits limits);
  // Runs `body` as one transaction on the writing connection, under write_mutex_: committed
  // when it returns true, rolled back when it (or the commit) fails.
  bool Write(const std::function<bool()>& body, std::string* reason = nullptr);
  // Removes what the limits no longer allow: the versions of `url` past its count (of every
  // URL when `url` is null), then the oldest of all over the total, never version `keep`.
  // Inside Write.
  bool Prune(const std::string_view* url, std::int64_t keep);
  // The total part of Prune alone: the oldest of all over the total, never version `keep`.
  bool PruneTotal(std::int64_t keep);
  // Remembers the writing or reading connection's last error as the reason of a failure.
  void NoteFailure(const std::string& reason, std::string* out);

  const std::string path_;
  std::mutex write_mutex_;  // guards writer_ and its statements
  sqlite3* const writer_;
  std::mutex read_mutex_;  // guards reader_
  sqlite3* const reader_;
  const int users_fd_;  // the users' lock, held shared while the store is open; -1 without
  sqlite3_stmt* latest_ =
      nullptr;  // Latest's statement, prepared at its first call; guarded by read_mutex_
  mutable std::mutex state_mutex_;  // guards limits_ and last_error_
  Limits limits_;
  std::string last_error_;
};

}  // namespace pw::history
