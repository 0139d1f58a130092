/*
 * Gives tests folders, mounts and awkward files to work with, and turns bytes into text and back.
 * ReadOnlyMount and MakeFilesNotToRead put their files inside a TempDir, which must therefore
 * outlive what they make. A folder or special file that cannot be made throws; a mount that is
 * refused only leaves its reason in why_not_.
 */
#include "support/test_util.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace pw::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/pagewarden-test-XXXXXX";
  // mkdtemp replaces the X's in place, so `pattern` then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ReadOnlyMount::ReadOnlyMount(
    const TempDir& dir, const std::string& name,
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& files)
    : path_(dir.File(name)) {
  std::filesystem::create_directory(path_);
  if (::mount("pagewarden-test", path_.c_str(), "tmpfs", 0, "size=4m,mode=0755") != 0) {
    why_not_ =
        std::string("cannot mount a file system here (this needs root): ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
  for (const auto& [file, bytes] : files) WriteFileBytes(File(file), bytes);
  // Only after the files are written, as the mount takes no writes from here on. If this fails,
  // mounted_ stays true: ready() is false, yet the destructor still unmounts.
  if (::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    why_not_ = std::string("cannot mount it read-only: ") + std::strerror(errno);
  }
}

ReadOnlyMount::~ReadOnlyMount() {
  // MNT_DETACH takes the mount out of the folder even while a file in it is open.
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

bool ReadOnlyMount::MakeWritable() {
  return ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT, nullptr) == 0;
}

FilesNotToRead MakeFilesNotToRead(const TempDir& dir, std::uintmax_t huge_size) {
  FilesNotToRead files{dir.File("fifo.vgl"), dir.File("zero.vgl"), dir.File("huge.vgl")};
  if (::mkfifo(files.fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  std::filesystem::create_symlink("/dev/zero", files.zero);
  // The stream closes at the end of this statement, so the byte is written before resize_file
  // extends the file.
  std::ofstream(files.huge, std::ios::binary).put('\0');
  std::filesystem::resize_file(files.huge, huge_size);
  return files;
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::vector<std::uint8_t> FromHex(const std::string& text) {
  std::vector<std::uint8_t> out;
  auto nibble = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not a hex digit");
  };
  // "0a 'Hi'" gives 0a 48 69. The two digits of a byte must touch: "0 a" throws.
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == ' ' || c == '\n' || c == '\t') {
      ++i;
    } else if (c == '\'') {
      // There is no escape, so quoted text cannot hold a quote itself; '' adds nothing.
      const std::size_t end = text.find('\'', i + 1);
      if (end == std::string::npos) throw std::invalid_argument("unterminated text");
      out.insert(out.end(), text.begin() + static_cast<long>(i) + 1,
                 text.begin() + static_cast<long>(end));
      i = end + 1;
    } else {
      if (i + 1 >= text.size()) throw std::invalid_argument("odd hex digit count");
      out.push_back(static_cast<std::uint8_t>(nibble(c) * 16 + nibble(text[i + 1])));
      i += 2;
    }
  }
  return out;
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  // A file that cannot be opened reads as empty; no error is raised.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace pw::test
