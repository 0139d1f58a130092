#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pw {

// The version block that the build puts into the program (section ".pagewarden_version"):
// lines of a value path, a tab and the value, for example
//   \VarFileInfo\Translation<TAB>0409 04B0
//   \<TAB>1.0.0.1 1.0.0.1                      (file version, product version)
//   \StringFileInfo\040904B0\FileDescription<TAB>Pagewarden
const char* BuiltInVersionBlock();

// Reads a version block: from the ".pagewarden_version" section of an ELF file (the
// executable, or any object built with a block), or from its text. Load succeeds only when
// the block has a translation entry; a damaged or foreign file is refused, never trusted
// beyond its own bounds. Any thread; one object per reader.
class VersionInfo {
 public:
  static constexpr const char* kSectionName = ".pagewarden_version";

  // The version block of the file at `path`. False when the file cannot be read, is not an
  // ELF file, has no such section, or the block has no translation.
  bool Load(const std::string& path);
  // The same from the block's text.
  bool LoadBlock(const std::string& text);

  // The named string of the translation's string table ("FileDescription"), or the empty
  // text when it has none.
  std::string GetString(const std::string& name) const;
  // The value at a path of the block, as the block holds it; nothing when it is missing.
  std::optional<std::string> QueryValue(const std::string& path) const;

  // The language and code page of the first translation entry, language in the high half.
  std::uint32_t translation() const { return translation_; }
  // The file version's two double words: major << 16 | minor, then patch << 16 | build.
  // False when the block has no fixed version.
  bool GetFileVersion(std::uint32_t* most_significant, std::uint32_t* least_significant) const;

 private:
  std::string block_;
  std::uint32_t translation_ = 0;
  bool has_fixed_ = false;
  std::uint32_t file_version_ms_ = 0;
  std::uint32_t file_version_ls_ = 0;
};

// "Version %d.%d.%d" from a file version's double words; the build number is not shown.
std::string VersionText(std::uint32_t most_significant, std::uint32_t least_significant);

}  // namespace pw
