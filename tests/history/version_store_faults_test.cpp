// Faults that must not cost more than the history itself, on real files and processes: a
// damaged database moved aside, never overwritten; a writer killed at any point; a write
// that runs out of room; a folder that cannot be written; a database held by another
// program or made by a newer version.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "history/version_store.h"
#include "platform/files.h"
#include "support/test_util.h"

namespace pw::history {
namespace {

using ::testing::IsEmpty;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// The text of version `n`: its own size and bytes, which do not compress (so they are stored
// as they are), and any mix-up of rows or any cut in a text shows.
std::string TextOf(std::int64_t n) {
  std::mt19937 random(static_cast<unsigned>(n));
  std::string text = "version " + std::to_string(n) + "\n";
  text.resize(text.size() + 2000 + static_cast<std::size_t>(n * 7919 % 60000), '\0');
  for (std::size_t i = 20; i < text.size(); ++i) text[i] = static_cast<char>(random());
  return text;
}

Version VersionOf(std::int64_t n) { return {n, "HTTP/1.1 200 OK", "text/html", TextOf(n)}; }

std::vector<std::uint8_t> Bytes(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Runs `body` in a child process and returns its exit status as waitpid gives it.
int RunInChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// A query straight on the file, past the store, for what the store itself does not show.
std::int64_t QueryNumber(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  std::int64_t value = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      value = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return value;
}

// True when another connection holds the database's write lock: it is inside a write.
bool InsideAWrite(const std::string& path) {
  sqlite3* db = nullptr;
  bool busy = false;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    busy = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_BUSY;
    if (!busy) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
  return busy;
}

class VersionStoreFaultTest : public ::testing::Test {
 protected:
  // A database with a few versions of two pages, closed.
  void MakeDatabase() {
    OpenResult opened = VersionStore::Open(path_);
    ASSERT_NE(opened.store, nullptr) << opened.reason;
    for (int n = 1; n <= 6; ++n) {
      ASSERT_TRUE(
          opened.store->Add(n % 2 ? "http://a.example/" : "http://b.example/", VersionOf(n), {}));
    }
  }

  test::TempDir dir_;
  const std::string path_ = dir_.File("history.sqlite");
};

TEST_F(VersionStoreFaultTest, ADamagedDatabaseIsMovedAsideAndANewOneStarted) {
  MakeDatabase();
  const std::vector<std::uint8_t> good = test::ReadFileBytes(path_);
  ASSERT_GT(good.size(), 16 * 4096u);
  const struct {
    const char* name;
    std::function<std::vector<std::uint8_t>()> damage;
  } cases[] = {
      {"not a database", [] { return Bytes(std::string(5000, 'x') + "\nhello\n"); }},
      {"header overwritten",
       [&] {
         auto bytes = good;
         std::memset(bytes.data(), 0x5a, 100);
         return bytes;
       }},
      {"pages overwritten",
       [&] {
         auto bytes = good;
         std::memset(bytes.data() + 2 * 4096, 0xa5, 8 * 4096);
         return bytes;
       }},
      {"cut short",
       [&] { return std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 2); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> damaged = c.damage();
    const std::vector<std::uint8_t> log = Bytes("a log that belongs to the damaged file");
    test::WriteFileBytes(path_, damaged);
    test::WriteFileBytes(path_ + "-wal", log);

    OpenResult opened = VersionStore::Open(path_);
    ASSERT_NE(opened.store, nullptr) << opened.reason;
    EXPECT_THAT(opened.reason, StartsWith("damaged; kept as history.sqlite.damaged-"));
    std::vector<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("history.sqlite.damaged-") && !name.ends_with("-wal") &&
          !name.ends_with("-shm")) {
        aside.push_back(name);
      }
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(opened.reason, "damaged; kept as " + aside[0] + ", a new history was started");
    EXPECT_TRUE(test::ReadFileBytes(dir_.File(aside[0])) == damaged) << "kept as it was";
    EXPECT_EQ(test::ReadFileBytes(dir_.File(aside[0] + "-wal")), log);

    // The new history is empty and works.
    EXPECT_THAT(opened.store->Versions("http://a.example/"), IsEmpty());
    EXPECT_TRUE(opened.store->Add("http://a.example/", VersionOf(7), {}));
    EXPECT_TRUE(opened.store->Latest("http://a.example/")->body == TextOf(7));
    opened.store.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::filesystem::remove(dir_.File(aside[0] + suffix));
    }
  }
}

TEST_F(VersionStoreFaultTest, ADamagedTextDoesNotLoad) {
  MakeDatabase();
  // Version 3's text is stored as it is (it does not compress); change one byte of it.
  auto bytes = test::ReadFileBytes(path_);
  const std::string text = TextOf(3);
  const std::vector<std::uint8_t> needle = Bytes(text.substr(1000, 64));
  const auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
  ASSERT_NE(at, bytes.end());
  at[10] ^= 1;
  test::WriteFileBytes(path_, bytes);

  OpenResult opened = VersionStore::Open(path_);
  ASSERT_NE(opened.store, nullptr) << opened.reason;
  EXPECT_EQ(opened.reason, "");
  const auto versions = opened.store->Versions("http://a.example/");
  ASSERT_EQ(versions.size(), 3u);
  EXPECT_FALSE(opened.store->Load(versions[1].id));
  EXPECT_EQ(opened.store->LastError(), "damaged");
  EXPECT_TRUE(opened.store->Load(versions[0].id)->body == TextOf(1));
  EXPECT_TRUE(opened.store->Latest("http://a.example/")->body == TextOf(5));
}

// The whole file is read only by the first to open it after an end that was not clean:
// damage deep inside a database closed cleanly, or open in another store, shows at the
// read that meets it; after a program ended with it open, Open finds it and moves it aside.
TEST_F(VersionStoreFaultTest, OnlyAnEndThatWasNotCleanHasTheWholeDatabaseRead) {
  MakeDatabase();
  // One page of version 3's text (which does not compress), overwritten.
  auto bytes = test::ReadFileBytes(path_);
  const std::vector<std::uint8_t> needle = Bytes(TextOf(3).substr(10000, 64));
  const auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
  ASSERT_NE(at, bytes.end());
  const std::size_t page = static_cast<std::size_t>(at - bytes.begin()) / 4096 * 4096;
  std::memset(bytes.data() + page, 0xa5, 4096);
  std::unique_ptr<VersionStore> other;  // the "open in another store" case's
  const struct {
    const char* name;
    std::function<void()> end;  // how the last use ended, after the damage
    bool checked;
  } cases[] = {
      {"closed cleanly", [] {}, false},
      {"left open by a program that was killed",
       [&] {
         const int status = RunInChild([&]() -> int {
           OpenResult opened = VersionStore::Open(path_);
           ::_exit(opened.store != nullptr ? 0 : 1);  // no destructor: the log stays
         });
         ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
         ASSERT_TRUE(std::filesystem::exists(path_ + "-wal"));
       },
       true},
      {"open in another store",
       [&] {
         OpenResult opened = VersionStore::Open(path_);
         ASSERT_NE(opened.store, nullptr) << opened.reason;
         ASSERT_EQ(opened.reason, "");
         other = std::move(opened.store);
         ASSERT_TRUE(std::filesystem::exists(path_ + "-wal"));
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFileBytes(path_, bytes);
    c.end();

    OpenResult opened = VersionStore::Open(path_);
    ASSERT_NE(opened.store, nullptr) << opened.reason;
    if (c.checked) {
      EXPECT_THAT(opened.reason, StartsWith("damaged; kept as history.sqlite.damaged-"));
      EXPECT_THAT(opened.store->Versions("http://a.example/"), IsEmpty());
    } else {
      EXPECT_EQ(opened.reason, "");
      const auto versions = opened.store->Versions("http://a.example/");
      ASSERT_EQ(versions.size(), 3u);
      EXPECT_FALSE(opened.store->Load(versions[1].id));
      EXPECT_EQ(opened.store->LastError(), "damaged");
      EXPECT_TRUE(opened.store->Load(versions[0].id)->body == TextOf(1));
    }
    opened.store.reset();
    other.reset();
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      if (entry.path().filename().string().starts_with("history.sqlite.damaged-")) {
        std::filesystem::remove(entry.path());
      }
    }
  }
}

TEST_F(VersionStoreFaultTest, ADatabaseOfANewerVersionIsLeftAlone) {
  MakeDatabase();
  ASSERT_EQ(QueryNumber(path_, "PRAGMA user_version = 2"), -1);  // returns no row
  ASSERT_EQ(QueryNumber(path_, "PRAGMA user_version"), 2);
  const auto before = test::ReadFileBytes(path_);
  OpenResult opened = VersionStore::Open(path_);
  EXPECT_EQ(opened.store, nullptr);
  EXPECT_EQ(opened.reason, "made by a newer version of Pagewarden");
  EXPECT_TRUE(test::ReadFileBytes(path_) == before);
}

TEST_F(VersionStoreFaultTest, ADatabaseHeldByAnotherProgramIsReportedLocked) {
  MakeDatabase();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  OpenResult opened = VersionStore::Open(path_);
  EXPECT_EQ(opened.store, nullptr);
  EXPECT_EQ(opened.reason, "locked by another program");
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // Let go, it opens with everything in it.
  opened = VersionStore::Open(path_);
  ASSERT_NE(opened.store, nullptr) << opened.reason;
  EXPECT_EQ(opened.store->Versions("http://a.example/").size(), 3u);
}

TEST_F(VersionStoreFaultTest, AFolderThatCannotBeWrittenIsReportedReadOnly) {
  MakeDatabase();
  test::ReadOnlyMount mount(dir_, "mounted", {{"history.sqlite", test::ReadFileBytes(path_)}});
  if (!mount.ready()) GTEST_SKIP() << mount.why_not();
  for (const std::string& path :
       {mount.File("history.sqlite"), mount.File("new.sqlite"), mount.File("sub/history.sqlite")}) {
    SCOPED_TRACE(path);
    OpenResult opened = VersionStore::Open(path);
    EXPECT_EQ(opened.store, nullptr);
    EXPECT_EQ(opened.reason, "read-only folder");
  }
}

TEST_F(VersionStoreFaultTest, AWriteThatRunsOutOfRoomFailsAndTheStoreGoesOn) {
  MakeDatabase();
  const std::vector<std::uint8_t> start = test::ReadFileBytes(path_);
  std::string big;
  for (int n = 100; big.size() < 1000000; ++n) big += TextOf(n);
  // Each way the room can run out, in a child process so that its limits stay there. The
  // child's exit code says which step went wrong.
  const struct {
    const char* name;
    const char* reason;
    std::function<bool(const std::string& path)> run_out;  // in the child
    std::string folder;
  } cases[] = {
      {"file size limit", "file too large",
       [](const std::string& path) {
         platform::IgnoreFileSizeLimitSignal();
         const rlimit limit{std::filesystem::file_size(path) + 200000,
                            std::filesystem::file_size(path) + 200000};
         return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
       },
       dir_.path()},
      {"full file system", "disk full",
       [](const std::string& path) {
         // All but a little of the file system filled.
         const auto space = std::filesystem::space(std::filesystem::path(path).parent_path());
         std::vector<std::uint8_t> filler(space.available - 150000, 0);
         test::WriteFileBytes(path + ".filler", filler);
         return true;
       },
       dir_.File("small")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = path_;
    test::WriteFileBytes(path_, start);
    if (c.folder != dir_.path()) {
      std::filesystem::create_directory(c.folder);
      if (::mount("pagewarden-test", c.folder.c_str(), "tmpfs", 0, "size=2m") != 0) {
        std::cout << "skipped (" << c.name
                  << "): cannot mount a file system: " << std::strerror(errno) << "\n";
        continue;
      }
      path = c.folder + "/history.sqlite";
      test::WriteFileBytes(path, start);
    }
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const int status = RunInChild([&] {
      ::close(pipe_ends[0]);
      OpenResult opened = VersionStore::Open(path);
      if (opened.store == nullptr) return 1;
      if (!c.run_out(path)) return 2;
      std::string reason;
      if (opened.store->Add("http://a.example/", {100, "HTTP/1.1 200 OK", "text/html", big}, {},
                            &reason)) {
        return 3;
      }
      if (::write(pipe_ends[1], reason.data(), reason.size()) < 0) return 4;
      if (opened.store->LastError() != reason) return 5;
      // A small one still fits, and a reader sees the store as it was, plus that one.
      if (!opened.store->Add("http://a.example/", VersionOf(11), {})) return 6;
      if (opened.store->Versions("http://a.example/").size() != 4) return 7;
      return 0;
    });
    ::close(pipe_ends[1]);
    char reason[200] = {};
    const ssize_t got = ::read(pipe_ends[0], reason, sizeof reason - 1);
    ::close(pipe_ends[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_GT(got, 0);
    EXPECT_STREQ(reason, c.reason);

    std::filesystem::remove(path + ".filler");
    OpenResult opened = VersionStore::Open(path);
    ASSERT_NE(opened.store, nullptr) << opened.reason;
    EXPECT_EQ(opened.reason, "");
    const auto versions = opened.store->Versions("http://a.example/");
    ASSERT_EQ(versions.size(), 4u);
    for (const VersionInfo& info : versions) {
      EXPECT_TRUE(opened.store->Load(info.id)->body == TextOf(info.fetched_at)) << info.fetched_at;
    }
    // Given room again, the big one goes in.
    EXPECT_TRUE(opened.store->Add("http://a.example/", {100, "", "", big}, {}));
    opened.store.reset();
    if (c.folder != dir_.path()) ::umount2(c.folder.c_str(), MNT_DETACH);
  }
}

TEST_F(VersionStoreFaultTest, AWriterKilledAnywhereLeavesAWholeDatabase) {
  // Three pages, a few versions each and a small total, so that most writes also remove
  // versions; renames and forgetting in between.
  const Limits limits{.versions_per_page = 3, .total_bytes = 300000};
  const std::vector<std::string> urls = {"http://a.example/", "http://b.example/",
                                         "http://c.example/"};
  std::int64_t next = 1;
  int inside = 0;
  constexpr int kKills = 20;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipe_ends[0]);
      ::fcntl(pipe_ends[1], F_SETFL, O_NONBLOCK);  // never waits for the test to read
      OpenResult opened = VersionStore::Open(path_, limits);
      if (opened.store == nullptr) ::_exit(1);
      for (std::int64_t n = next;; ++n) {
        const std::string& url = urls[n % 3];
        opened.store->Add(url, VersionOf(n), {static_cast<int>(n), 1, "words"});
        if (n % 7 == 0) opened.store->SetRules(url, "rules " + std::to_string(n));
        if (n % 11 == 0) {
          opened.store->Rename(url, url + "moved");
          opened.store->Rename(url + "moved", url);
        }
        if (n % 13 == 0) opened.store->ForgetAllBut(urls);
        const char byte = 1;
        (void)!::write(pipe_ends[1], &byte, 1);
      }
    }
    ASSERT_GT(pid, 0);
    ::close(pipe_ends[1]);
    // Under way (the first write done), then killed a varied time later.
    char byte = 0;
    ASSERT_EQ(::read(pipe_ends[0], &byte, 1), 1);
    std::this_thread::sleep_for(std::chrono::microseconds(kill * 1733 % 25000));
    // Stopped first, to learn whether the kill lands inside a write: then the database's
    // write lock is held.
    ::kill(pid, SIGSTOP);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
    if (InsideAWrite(path_)) ++inside;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ::close(pipe_ends[0]);
    ASSERT_TRUE(WIFSIGNALED(status));

    OpenResult opened = VersionStore::Open(path_, limits);
    ASSERT_NE(opened.store, nullptr) << opened.reason;
    ASSERT_EQ(opened.reason, "") << "passed its check";
    int versions = 0;
    std::vector<std::string> all_urls = urls;
    for (const std::string& url : urls) all_urls.push_back(url + "moved");
    for (const std::string& url : all_urls) {
      const auto infos = opened.store->Versions(url);
      EXPECT_LE(infos.size(), 3u) << url;
      for (const VersionInfo& info : infos) {
        ++versions;
        next = std::max(next, info.fetched_at + 1);
        const std::optional<Version> version = opened.store->Load(info.id);
        ASSERT_TRUE(version) << url << " " << info.fetched_at;
        EXPECT_TRUE(version->body == TextOf(info.fetched_at)) << url << " " << info.fetched_at;
        EXPECT_EQ(info.size, static_cast<std::int64_t>(version->body.size()));
        EXPECT_EQ(info.summary.words_added, info.fetched_at);
      }
    }
    EXPECT_GT(versions, 0);
    EXPECT_EQ(QueryNumber(path_, "SELECT count(*) FROM versions"), versions);
    // The running total agrees with the rows.
    EXPECT_EQ(opened.store->SpaceUsed(),
              QueryNumber(path_, "SELECT coalesce(sum(length(body)), 0) FROM versions"));
    EXPECT_LE(opened.store->SpaceUsed(), limits.total_bytes);
  }
  EXPECT_GT(inside, 0) << "no kill landed inside a write";
}

}  // namespace
}  // namespace pw::history
