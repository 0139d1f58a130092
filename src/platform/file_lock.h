#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace pw::platform {

// An exclusive advisory lock on a file that is saved by renaming a new file over it (the
// pages file). The lock is a POSIX record lock on a lock file beside the file, ".NAME.lock"
// in the same folder (beside the target of a symbolic link), never on the file itself: a
// lock on the inode that a save renames away would not guard the file that replaces it.
// The holder removes the lock file as it lets go; a waiter that then finds the file it
// locked gone or replaced starts over, so there is never more than one holder.
//
// It keeps out only programs that lock the same way (every pagewarden program); readers
// need no lock, since a save shows them the whole old file or the whole new one. Within
// one process locks are kept apart as between processes: a second FileLock on a file that
// one already holds finds it busy, with this process as the holder. The system lets go of
// the lock when the process ends, however it ends. Not copyable; one thread at a time.
class FileLock {
 public:
  enum class Result {
    kLocked,     // held now
    kBusy,       // another holder kept it for the whole wait; `holder` says which process
    kUnguarded,  // no lock file can be made beside the file (its folder is missing or
                 // may not be written, so no save there succeeds either); nothing is held
  };

  FileLock() = default;
  ~FileLock() { Unlock(); }
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;  // lets go of the lock held before
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Locks the file at `path` (absolute), waiting up to `wait` while another holds it;
  // `on_wait`, when set, is called once with the holder's process id when the wait begins.
  // `holder` receives that id on kBusy (0 when the system cannot tell, as for a holder on
  // another machine). A lock held before is let go of first.
  Result Lock(const std::string& path, std::chrono::milliseconds wait,
              const std::function<void(int holder)>& on_wait = {}, int* holder = nullptr);
  // Lets go of the lock; nothing when none is held.
  void Unlock();

  bool held() const { return fd_ >= 0; }
  // True when this object holds the lock of the file at `path`.
  bool Guards(const std::string& path) const;

 private:
  enum class Attempt { kLocked, kBusy, kUnguarded, kAgain };
  Attempt TryOnce(const std::string& lock_path, int* holder);

  int fd_ = -1;
  std::string lock_path_;     // while held
  std::uint64_t device_ = 0;  // the lock file's identity, while held
  std::uint64_t inode_ = 0;
};

// The lock file that guards the file at `path`.
std::string LockFilePath(const std::string& path);

}  // namespace pw::platform
