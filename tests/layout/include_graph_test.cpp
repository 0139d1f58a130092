// The folders of src/ form layers, and a file includes only its own folder and the folders
// beneath it. A lower folder that must reach a higher one declares an interface that the
// higher one implements; an #include upwards (or sideways, between the command-line and the
// desktop program) is a fault this test names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each folder with the folders it may include besides itself.
const std::map<std::string, std::set<std::string>>& Allowed() {
  static const std::set<std::string> engine = {"platform", "model",    "compare", "history",
                                               "scan",     "document", "exchange"};
  static const std::map<std::string, std::set<std::string>> allowed = {
      {"platform", {}},
      {"model", {"platform"}},
      {"compare", {"platform", "model"}},
      {"history", {"platform", "model", "compare"}},
      {"scan", {"platform", "model", "compare", "history"}},
      {"document", {"platform", "model", "compare", "history", "scan"}},
      {"exchange", {"platform", "model", "compare", "history", "scan", "document"}},
      {"dialogs", engine},
      {"view",
       [] {
         auto folders = engine;
         folders.insert("dialogs");
         return folders;
       }()},
      {"app",
       [] {
         auto folders = engine;
         folders.insert({"dialogs", "view"});
         return folders;
       }()},
      {"cli", engine},
  };
  return allowed;
}

// The first folder of a path under src/ ("scan" for "scan/page_check.h"), or "" for a
// file directly in src/.
std::string TopFolder(const fs::path& relative) {
  const auto first = relative.begin();
  return std::next(first) == relative.end() ? "" : first->string();
}

// The paths named by the quoted #include lines of a file.
std::vector<std::string> QuotedIncludes(const fs::path& file) {
  std::vector<std::string> includes;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t hash = line.find_first_not_of(" \t");
    if (hash == std::string::npos || line.compare(hash, 1, "#") != 0) continue;
    const std::size_t word = line.find_first_not_of(" \t", hash + 1);
    if (word == std::string::npos || line.compare(word, 7, "include") != 0) continue;
    const std::size_t open = line.find('"', word + 7);
    const std::size_t close = open == std::string::npos ? open : line.find('"', open + 1);
    if (close != std::string::npos) includes.push_back(line.substr(open + 1, close - open - 1));
  }
  return includes;
}

TEST(IncludeGraph, PointsOnlyDown) {
  const fs::path src = PAGEWARDEN_SOURCE_DIR;
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
    ++files;
    const fs::path relative = fs::relative(entry.path(), src);
    const std::string folder = TopFolder(relative);
    const auto allowed = Allowed().find(folder);
    if (allowed == Allowed().end()) {
      ADD_FAILURE() << relative.string() << ": the folder \"" << folder
                    << "\" has no place in the layers yet (add it to this test)";
      continue;
    }
    for (const std::string& include : QuotedIncludes(entry.path())) {
      const std::string target = TopFolder(include);
      // A name without a folder is beside the file (a generated form or moc file).
      if (target.empty() || target == folder) continue;
      if (Allowed().count(target) == 0) continue;  // not one of ours (a library's header)
      EXPECT_TRUE(allowed->second.count(target) != 0)
          << relative.string() << " includes " << include << ": " << folder << "/ may not use "
          << target << "/";
    }
  }
  EXPECT_GT(files, 20) << "read no sources under " << src;
}

}  // namespace
