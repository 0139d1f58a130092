#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/files.h"

namespace pw::platform {
namespace {

using Identity = std::pair<std::uint64_t, std::uint64_t>;  // device, inode

// The lock files this process holds. A record lock belongs to the process, not to the
// descriptor: a second lock on the same file would succeed at once, and closing any
// descriptor of it would let go of the lock. So a held lock file is never opened again;
// this table answers for it instead.
struct Held {
  std::mutex mutex;
  std::map<Identity, const FileLock*> locks;  // Guarded by mutex.
};

Held& TheHeld() {
  static Held* held = new Held;  // never destroyed: locks may be let go of at exit
  return *held;
}

bool IdentityOf(const std::string& path, Identity* identity) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  *identity = {info.st_dev, info.st_ino};
  return true;
}

// The whole file, for writing.
struct flock WholeFile() {
  struct flock region {};
  region.l_type = F_WRLCK;
  region.l_whence = SEEK_SET;
  region.l_start = 0;
  region.l_len = 0;
  return region;
}

// Longest pause between two tries while another holds the lock: how late a waiter may
// notice that the lock is free.
constexpr std::chrono::milliseconds kLongestPause{50};

}  // namespace

std::string LockFilePath(const std::string& path) {
  const std::string target = ReplacedFile(path);
  const std::size_t slash = target.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  return folder + "." + name + ".lock";
}

FileLock::FileLock(FileLock&& other) noexcept { *this = std::move(other); }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this == &other) return *this;
  Unlock();
  std::lock_guard guard(TheHeld().mutex);
  fd_ = std::exchange(other.fd_, -1);
  lock_path_ = std::move(other.lock_path_);
  device_ = other.device_;
  inode_ = other.inode_;
  if (fd_ >= 0) TheHeld().locks[{device_, inode_}] = this;
  return *this;
}

FileLock::Result FileLock::Lock(const std::string& path, std::chrono::milliseconds wait,
                                const std::function<void(int holder)>& on_wait, int* holder) {
  Unlock();
  const std::string lock_path = LockFilePath(path);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::chrono::milliseconds pause{1};
  bool told = false;
  // Reports a busy lock and waits a little; false once the wait is over.
  auto busy = [&](int pid) {
    if (holder != nullptr) *holder = pid;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    if (!told && on_wait) on_wait(pid);
    told = true;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, kLongestPause);
    return true;
  };
  for (;;) {
    int pid = 0;
    switch (TryOnce(lock_path, &pid)) {
      case Attempt::kLocked:
        return Result::kLocked;
      case Attempt::kUnguarded:
        return Result::kUnguarded;
      case Attempt::kAgain:
        continue;
      case Attempt::kBusy:
        if (!busy(pid)) return Result::kBusy;
        continue;
    }
  }
}

FileLock::Attempt FileLock::TryOnce(const std::string& lock_path, int* holder) {
  // Under the table's lock from the look into the table to the entry in it, so two threads
  // of this process never both take the record lock, which would not keep them apart.
  std::lock_guard guard(TheHeld().mutex);
  Identity identity;
  if (IdentityOf(lock_path, &identity) && TheHeld().locks.count(identity) != 0) {
    *holder = static_cast<int>(::getpid());
    return Attempt::kBusy;
  }
  // No link followed and no wait on a FIFO: the lock file is ours to make, nothing else.
  const int fd =
      ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return errno == EINTR ? Attempt::kAgain : Attempt::kUnguarded;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return Attempt::kUnguarded;
  }
  struct flock region = WholeFile();
  if (::fcntl(fd, F_SETLK, &region) == 0) {
    // The holder that was waited for removes the lock file as it lets go, and another
    // program may have made a new one since: only the file that the name still gives is
    // the lock.
    if (!IdentityOf(lock_path, &identity) || identity != Identity{info.st_dev, info.st_ino}) {
      ::close(fd);
      return Attempt::kAgain;
    }
    fd_ = fd;
    lock_path_ = lock_path;
    device_ = info.st_dev;
    inode_ = info.st_ino;
    TheHeld().locks[identity] = this;
    return Attempt::kLocked;
  }
  const int code = errno;
  if (code == EINTR) {
    ::close(fd);
    return Attempt::kAgain;
  }
  if (code != EACCES && code != EAGAIN) {
    ::close(fd);  // no record locks on this file system (ENOLCK)
    return Attempt::kUnguarded;
  }
  struct flock query = WholeFile();
  const bool known = ::fcntl(fd, F_GETLK, &query) == 0;
  ::close(fd);
  if (known && query.l_type == F_UNLCK) return Attempt::kAgain;  // let go of meanwhile
  *holder = known ? static_cast<int>(query.l_pid) : 0;
  return Attempt::kBusy;
}

void FileLock::Unlock() {
  if (fd_ < 0) return;
  std::lock_guard guard(TheHeld().mutex);
  TheHeld().locks.erase({device_, inode_});
  // Removed while still held, so whoever gets the lock next sees that it is stale.
  Identity identity;
  if (IdentityOf(lock_path_, &identity) && identity == Identity{device_, inode_})
    ::unlink(lock_path_.c_str());
  ::close(fd_);
  fd_ = -1;
  lock_path_.clear();
}

bool FileLock::Guards(const std::string& path) const {
  if (fd_ < 0) return false;
  Identity identity;
  return IdentityOf(LockFilePath(path), &identity) && identity == Identity{device_, inode_};
}

}  // namespace pw::platform
