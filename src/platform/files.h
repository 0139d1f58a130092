#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pw::platform {

// Small wrappers over the POSIX file calls that the pages file needs. Each failing call
// returns false and, if `error` is not null, stores the system's reason
// ("No such file or directory"). EINTR is retried inside. Any thread.

// What ReadWholeFile found.
enum class ReadResult {
  kRead,
  kFailed,      // the system's reason is in `error`
  kNotRegular,  // a folder, FIFO, device or socket, never opened for reading
  kTooLarge,    // longer than `max_size`; nothing past it was read
};

// Reads the whole regular file at `path` (or the one a symbolic link names) into `bytes`.
// Anything else is refused before it is opened for reading, so a FIFO cannot hang the
// caller and a device cannot feed it without end; `max_size` bounds what a file that grows
// while it is read can take.
ReadResult ReadWholeFile(const std::string& path, std::size_t max_size,
                         std::vector<std::uint8_t>* bytes, std::string* error = nullptr);

// Reads at most `limit` bytes from the start of the regular file at `path` into `bytes`.
// Anything else (a folder, a FIFO, a device, a socket) is refused without waiting on it,
// so a file named by another program can never block the caller.
bool ReadRegularFileStart(const std::string& path, std::size_t limit,
                          std::vector<std::uint8_t>* bytes, std::string* error = nullptr);

// Replaces the file at `path` with `bytes` so that no reader ever sees a partial file:
// writes a temporary file in the same folder, flushes it to disk, renames it over `path`
// and flushes the folder. On failure the file at `path` is as it was and the temporary
// is gone. A symbolic link at `path` keeps pointing where it did: the file it names is
// replaced. A replaced file keeps its permission bits; a new one gets 0666 less the umask.
// Only a regular file is replaced: a folder, FIFO or device at `path` is refused.
// Temporary files of earlier replacements of the same file whose process has ended (a save
// that was killed) are removed first.
bool ReplaceFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes,
                           std::string* error = nullptr);

// The file that replacing `path` writes: the target of a symbolic link, else `path`.
std::string ReplacedFile(const std::string& path);

// Renames the regular file that replacing `path` would write to a free name beside it
// ("NAME.bak", then "NAME.bak.2", ...), so that its bytes outlive the replacement; the
// new name goes to `moved_to`. True, with `moved_to` empty, when no regular file is there.
bool MoveAside(const std::string& path, std::string* moved_to, std::string* error = nullptr);

// Writes `bytes` to the file at `path` for this user alone: a new file is created with
// mode 0600; an existing one is truncated and made 0600, but only when it is a regular
// file of this user's with no other name. A symbolic link at `path` (which is not
// followed), a FIFO or device, a file with other hard links or of another owner is
// refused with the file left as it was, so a name planted in a shared folder never turns
// the write onto another file.
bool WritePrivateFile(const std::string& path, std::span<const std::uint8_t> bytes,
                      std::string* error = nullptr);

// True when something exists at `path` (a dangling symbolic link does not count).
bool FileExists(const std::string& path);

// True when a file exists at `path` and is marked read-only: it has no write permission
// bit at all, or this user may not write it. The permission bits are looked at on their
// own because the super-user may write any file. A file that does not exist is not
// read-only, and neither is one on a file system mounted read-only: that is no mark of the
// file, and a write there fails with its own reason. `reason`, if not null, gets the
// error a write in place would meet (EACCES for the bits).
bool IsReadOnlyFile(const std::string& path, int* reason = nullptr);

// `path` made absolute against the current directory and cleaned of "." and ".."
// components and doubled slashes, without resolving symbolic links. `path` itself when
// the current directory cannot be had.
std::string AbsolutePath(const std::string& path);

// Makes a write past the process's file-size limit fail with "File too large" instead of
// killing the process, so a save that cannot complete is reported and nothing is lost.
void IgnoreFileSizeLimitSignal();

}  // namespace pw::platform
