#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace pw::test {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets an environment variable for as long as it lives, and then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A small file system of its own at `dir`/`name`, mounted read-only once `files` (name,
// bytes) are written into it, as a stick or share mounted read-only is. Needs the right to
// mount (root); without it `ready()` is false and `why_not()` says why, so a test skips.
// Unmounted on destruction, before `dir` goes.
class ReadOnlyMount {
 public:
  ReadOnlyMount(const TempDir& dir, const std::string& name,
                const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& files);
  ~ReadOnlyMount();
  ReadOnlyMount(const ReadOnlyMount&) = delete;
  ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;
  bool ready() const { return mounted_ && why_not_.empty(); }
  const std::string& why_not() const { return why_not_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Mounts it writable again, as a user who fixes the cause would.
  bool MakeWritable();

 private:
  std::string path_;
  bool mounted_ = false;
  std::string why_not_;
};

// Bytes as lower-case hex pairs separated by blanks ("02 00 ff ff"), and back; the parser
// skips blanks and takes "'text'" as the text's bytes, so golden files read naturally.
std::string Hex(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> FromHex(const std::string& text);

// Files in `dir` that a reader of regular files must refuse without reading them: a FIFO
// that nobody writes, a symbolic link to /dev/zero, and a sparse (diskless) regular file
// of `huge_size` bytes.
struct FilesNotToRead {
  std::string fifo;
  std::string zero;
  std::string huge;
};
FilesNotToRead MakeFilesNotToRead(const TempDir& dir, std::uintmax_t huge_size);

std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace pw::test
