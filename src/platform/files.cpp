#include "platform/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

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

// The file that writing `path` should replace: the target of a symbolic link, else
// `path` itself.
std::string ResolveTarget(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

// Makes a new, empty temporary file beside `target` that only this call uses.
int CreateTemporaryBeside(const std::string& target, std::string* temporary) {
  static std::atomic<unsigned> counter{0};
  const std::size_t slash = target.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temporary = folder + "." + name + "." + std::to_string(::getpid()) + "-" +
                 std::to_string(counter.fetch_add(1)) + ".tmp";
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

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error) {
  struct stat info {};
  FileDescriptor fd(OpenForReading(path, 0, &info, error));
  if (fd.get() < 0) return false;
  if (S_ISDIR(info.st_mode)) {
    SetError(error, EISDIR);
    return false;
  }
  return ReadUpTo(fd.get(), info, std::numeric_limits<std::size_t>::max(), bytes, error);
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
      *error = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "Not a regular file";
    }
    return false;
  }
  return ReadUpTo(fd.get(), info, limit, bytes, error);
}

bool ReplaceFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes,
                           std::string* error) {
  const std::string target = ResolveTarget(path);
  struct stat old_info {};
  const bool replacing = ::stat(target.c_str(), &old_info) == 0;
  if (replacing && S_ISDIR(old_info.st_mode)) {
    SetError(error, EISDIR);
    return false;
  }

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

bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool IsReadOnlyFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
  if (::access(path.c_str(), W_OK) != 0) return errno == EACCES || errno == EROFS || errno == EPERM;
  return false;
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
