#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace pw::platform {
namespace {

void SetError(std::string* error, int code) {
  if (error != nullptr) *error = std::strerror(code);
}

// Closes the descriptor when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports close's own failure (a delayed write error shows here).
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::open(path, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

constexpr char kNotRegularFile[] = "Not a regular file";

// The folder part of `path` with its slash ("" for a bare name), and the name.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {std::string(), path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// Temporary files are named ".NAME.PID-N.tmp": the process that writes one is in its name.
std::string TemporaryPrefix(const std::string& name) { return "." + name + "."; }
constexpr std::string_view kTemporarySuffix = ".tmp";

// The process id in `entry` when it is a temporary file name of `name`'s, else 0.
pid_t TemporaryOwner(std::string_view entry, const std::string& name) {
  const std::string prefix = TemporaryPrefix(name);
  if (entry.size() <= prefix.size() + kTemporarySuffix.size() || !entry.starts_with(prefix) ||
      !entry.ends_with(kTemporarySuffix)) {
    return 0;
  }
  const std::string_view middle = entry.substr(
      prefix.size(), entry.size() - prefix.size() - kTemporarySuffix.size());  // "PID-N"
  const std::size_t dash = middle.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == middle.size()) return 0;
  auto digits = [](std::string_view text) {
    return text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!digits(middle.substr(0, dash)) || !digits(middle.substr(dash + 1)) || dash > 9) return 0;
  return static_cast<pid_t>(std::stol(std::string(middle.substr(0, dash))));
}

// Removes the temporary files that replacements of `target` left when their process was
// killed. One whose process still runs (or whose id another process has taken since) is
// kept: it may be a save in progress.
void RemoveStaleTemporaries(const std::string& target) {
  const auto [folder, name] = SplitPath(target);
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const pid_t owner = TemporaryOwner(entry->d_name, name);
    if (owner <= 0 || owner == ::getpid()) continue;
    if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
    ::unlink((folder + entry->d_name).c_str());
  }
  ::closedir(dir);
}

// Makes a new, empty temporary file beside `target` that only this call uses.
int CreateTemporaryBeside(const std::string& target, std::string* temporary) {
  static std::atomic<unsigned> counter{0};
  const auto [folder, name] = SplitPath(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temporary = folder + TemporaryPrefix(name) + std::to_string(::getpid()) + "-" +
                 std::to_string(counter.fetch_add(1)) + std::string(kTemporarySuffix);
    // 0666 so that the umask decides, as for any file the program creates.
    const int fd = OpenRetrying(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Flushes the folder's entry list, so the rename survives a crash. Some file systems
// cannot flush a folder; the file itself is already on disk, so this is best effort.
void SyncFolderOf(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos
                                 ? std::string(".")
                                 : (slash == 0 ? std::string("/") : target.substr(0, slash));
  const int fd = OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Opens `path` for reading, with `flags` added, and gets the status of what opened. -1,
// with the reason in `error`, on failure.
int OpenForReading(const std::string& path, int flags, struct stat* info, std::string* error) {
  const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) {
    SetError(error, errno);
    return -1;
  }
  if (::fstat(fd, info) != 0) {
    SetError(error, errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads `fd` to its end, or up to `limit` bytes, into `bytes`.
bool ReadUpTo(int fd, const struct stat& info, std::size_t limit, std::vector<std::uint8_t>* bytes,
              std::string* error) {
  // The size is a hint only: the file may grow or shrink while it is read. One byte more
  // than the size lets the end show without growing the buffer.
  const std::size_t hint = S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) + 1 : 0;
  bytes->resize(std::min(limit, std::max<std::size_t>(hint, 4096)));
  std::size_t size = 0;
  while (size < limit) {
    if (size == bytes->size()) bytes->resize(std::min(limit, bytes->size() * 2));
    const ssize_t n = ::read(fd, bytes->data() + size, bytes->size() - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetError(error, errno);
      bytes->clear();
      return false;
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  bytes->resize(size);
  return true;
}

}  // namespace

ReadResult ReadWholeFile(const std::string& path, std::size_t max_size,
                         std::vector<std::uint8_t>* bytes, std::string* error) {
  bytes->clear();
  // Looked at before it is opened: opening a device can do something of its own.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    SetError(error, errno);
    return ReadResult::kFailed;
  }
  if (S_ISDIR(info.st_mode)) {
    SetError(error, EISDIR);
    return ReadResult::kFailed;
  }
  if (!S_ISREG(info.st_mode)) return ReadResult::kNotRegular;
  if (static_cast<std::uintmax_t>(info.st_size) > max_size) return ReadResult::kTooLarge;
  // Without waiting, should a FIFO have taken the file's place since the look above.
  FileDescriptor fd(OpenForReading(path, O_NONBLOCK | O_NOCTTY, &info, error));
  if (fd.get() < 0) return ReadResult::kFailed;
  if (!S_ISREG(info.st_mode)) return ReadResult::kNotRegular;
  // One byte past `max_size` shows a file that grew beyond it while it was read.
  const std::size_t limit = max_size < SIZE_MAX ? max_size + 1 : max_size;
  if (!ReadUpTo(fd.get(), info, limit, bytes, error)) return ReadResult::kFailed;
  if (bytes->size() > max_size) {
    bytes->clear();
    return ReadResult::kTooLarge;
  }
  return ReadResult::kRead;
}

bool ReadRegularFileStart(const std::string& path, std::size_t limit,
                          std::vector<std::uint8_t>* bytes, std::string* error) {
  bytes->clear();
  // O_NONBLOCK makes opening a FIFO return at once instead of waiting for a writer, and
  // O_NOCTTY keeps a terminal from becoming ours; the type is then checked on what opened.
  struct stat info {};
  FileDescriptor fd(OpenForReading(path, O_NONBLOCK | O_NOCTTY, &info, error));
  if (fd.get() < 0) return false;
  if (!S_ISREG(info.st_mode)) {
    if (error != nullptr) {
      *error = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : kNotRegularFile;
    }
    return false;
  }
  return ReadUpTo(fd.get(), info, limit, bytes, error);
}

bool ReplaceFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes,
                           std::string* error) {
  const std::string target = ReplacedFile(path);
  struct stat old_info {};
  const bool replacing = ::stat(target.c_str(), &old_info) == 0;
  if (replacing && S_ISDIR(old_info.st_mode)) {
    SetError(error, EISDIR);
    return false;
  }
  // A FIFO or device is not a file this program wrote; renaming over it would take it away.
  if (replacing && !S_ISREG(old_info.st_mode)) {
    if (error != nullptr) *error = kNotRegularFile;
    return false;
  }
  RemoveStaleTemporaries(target);

  std::string temporary;
  FileDescriptor fd(CreateTemporaryBeside(target, &temporary));
  if (fd.get() < 0) {
    SetError(error, errno);
    return false;
  }
  auto fail = [&](int code) {
    ::unlink(temporary.c_str());
    SetError(error, code);
    return false;
  };
  if (replacing) {
    // The new file takes the old one's place, so it takes its owner and permissions too.
    // Changing the owner is allowed only to the super-user; otherwise the bits are enough.
    if (::fchown(fd.get(), old_info.st_uid, old_info.st_gid) != 0) {
      // Not an error: an ordinary user's file already belongs to that user.
    }
    if (::fchmod(fd.get(), old_info.st_mode & 07777) != 0) return fail(errno);
  }
  if (!WriteAll(fd.get(), bytes)) return fail(errno);
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (!fd.Close()) return fail(errno);
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(errno);
  SyncFolderOf(target);
  return true;
}

std::string ReplacedFile(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

bool MoveAside(const std::string& path, std::string* moved_to, std::string* error) {
  moved_to->clear();
  const std::string target = ReplacedFile(path);
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return true;
  for (int n = 1; n <= 1000; ++n) {
    const std::string name = target + ".bak" + (n == 1 ? std::string() : "." + std::to_string(n));
    // Never over an older backup.
    if (::renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
      *moved_to = name;
      SyncFolderOf(target);
      return true;
    }
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) break;
    // A file system that cannot refuse to replace: a hard link can.
    if (::link(target.c_str(), name.c_str()) == 0) {
      ::unlink(target.c_str());
      *moved_to = name;
      SyncFolderOf(target);
      return true;
    }
    if (errno != EEXIST) break;
  }
  SetError(error, errno);
  return false;
}

bool WritePrivateFile(const std::string& path, std::span<const std::uint8_t> bytes,
                      std::string* error) {
  // No O_TRUNC: the file is checked before a byte of it changes. O_NONBLOCK keeps a
  // planted FIFO from blocking the open.
  FileDescriptor fd(
      OpenRetrying(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    SetError(error, errno);
    return false;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    SetError(error, errno);
    return false;
  }
  if (!S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_uid != ::geteuid()) {
    SetError(error, EPERM);
    return false;
  }
  if (::fchmod(fd.get(), 0600) != 0 || ::ftruncate(fd.get(), 0) != 0 ||
      !WriteAll(fd.get(), bytes)) {
    SetError(error, errno);
    return false;
  }
  if (!fd.Close()) {
    SetError(error, errno);
    return false;
  }
  return true;
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool IsReadOnlyFile(const std::string& path, int* reason) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  int error = 0;
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    error = EACCES;
  } else if (::access(path.c_str(), W_OK) != 0 && (errno == EACCES || errno == EPERM)) {
    error = errno;
  }
  if (reason != nullptr) *reason = error;
  return error != 0;
}

std::string AbsolutePath(const std::string& path) {
  if (path.empty()) return path;
  std::filesystem::path result(path);
  if (result.is_relative()) {
    std::string cwd(256, '\0');
    while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
      if (errno != ERANGE) return path;
      cwd.resize(cwd.size() * 2);
    }
    cwd.resize(std::strlen(cwd.c_str()));
    result = std::filesystem::path(cwd) / result;
  }
  return result.lexically_normal().string();
}

void IgnoreFileSizeLimitSignal() { ::signal(SIGXFSZ, SIG_IGN); }

}  // namespace pw::platform
