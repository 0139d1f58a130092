/*
 * Checks how strings and page records are turned into archive bytes and read back, and how a
 * record behaves when copied or destroyed. The archive tests pin exact bytes, so a change of
 * layout fails even if writer and reader still agree with each other. The record tests build on
 * the same ArchiveWriter and ArchiveReader pair: a filled record is written, then read back whole,
 * with odd values or cut short. The last tests cover what is not stored, the lock and the busy
 * count, which ties a record's destruction to work running on another thread.
 */
#include "model/page_record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "model/archive.h"
#include "support/test_util.h"

namespace pw {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Hex text of one written string, in the form the expected prefixes below are written in.
std::string EncodeString(const std::string& text) {
  ArchiveWriter writer;
  writer.WriteString(text);
  return test::Hex(writer.bytes());
}

// The length takes one byte up to 254. From 255 on, ff announces a 16-bit length, low byte first:
// 300 is 0x012c, so ff 2c 01. A 16-bit field of ffff in turn announces 32 bits, and 65534 already
// takes that form. The closing 78 is the first 'x' of the text and shows where the prefix ends.
TEST(ArchiveString, LengthPrefix) {
  const struct {
    std::size_t length;
    const char* prefix;
  } cases[] = {{0, "00"},
               {1, "01 78"},
               {254, "fe 78"},
               {255, "ff ff 00 78"},
               {300, "ff 2c 01 78"},
               {65533, "ff fd ff 78"},
               {65534, "ff ff ff fe ff 00 00 78"},
               {70000, "ff ff ff 70 11 01 00 78"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string text(c.length, 'x');
    std::string expected = c.prefix;
    if (c.length == 0) {
      EXPECT_EQ(EncodeString(text), expected);
      continue;
    }
    EXPECT_THAT(EncodeString(text), StartsWith(expected));

    ArchiveWriter writer;
    writer.WriteString(text);
    ArchiveReader reader(writer.bytes());
    std::string back;
    ASSERT_TRUE(reader.ReadString(&back));
    EXPECT_EQ(back, text);
    EXPECT_EQ(reader.remaining(), 0u);
  }
}

TEST(ArchiveString, ShortReadsFailAndStayFailed) {
  const char* cases[] = {
      "",                      // no prefix
      "05 'abc'",              // text shorter than its length
      "ff 2c",                 // 16-bit length cut
      "ff ff ff 00 00",        // 32-bit length cut
      "ff ff ff ff ff ff ff",  // 4 GiB claimed, nothing there: refused without allocating
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    const auto bytes = test::FromHex(c);
    ArchiveReader reader(bytes);
    std::string value;
    EXPECT_FALSE(reader.ReadString(&value));
    EXPECT_TRUE(reader.failed());
    // The failure sticks to the reader, so a read of another type after it must fail too.
    std::int32_t number = 0;
    EXPECT_FALSE(reader.ReadInt32(&number));
  }
}

TEST(PageRecord, DefaultsOfANewRecord) {
  PageRecord page;
  EXPECT_EQ(page.frequency, kDaily);
  EXPECT_EQ(page.busy_count, 0);
  EXPECT_EQ(page.changed, 0);
  EXPECT_EQ(page.keep_local_copy, 0);
  EXPECT_EQ(page.first_scanned + page.last_scanned + page.last_updated + page.last_accessed, 0);
  EXPECT_TRUE(page.url.empty() && page.description.empty() && page.header.empty() &&
              page.signature.empty() && page.body_lines.empty());
}

// Fills the caller's record in place and returns the same one; busy_count is left alone. The
// 300-byte header needs the longer length prefix, and the times include a negative number and the
// largest 32-bit one.
PageRecord& Filled(PageRecord& page) {
  page.url = "http://example.org/a";
  page.description = "Example";
  page.header = std::string(300, 'h');
  page.first_scanned = 1;
  page.last_scanned = -2;
  page.last_updated = 0x7fffffff;
  page.last_accessed = 4;
  page.changed = 1;
  page.signature = "CRC = 0x0badf00d";
  page.frequency = kWeekly;
  page.keep_local_copy = 1;
  page.body_lines = {"one", "two"};
  return page;
}

TEST(PageRecord, StoresTheElevenFieldsInOrder) {
  PageRecord page;
  page.url = "http://h/";
  page.description = "D";
  page.header = std::string(300, 'h');
  page.first_scanned = 1;
  page.last_scanned = 2;
  page.last_updated = 3;
  page.last_accessed = -1;
  page.changed = 1;
  page.signature = "S";
  page.frequency = kManual;
  page.keep_local_copy = 1;
  page.body_lines = {"never stored"};

  ArchiveWriter writer;
  page.Write(writer);
  // Numbers are four bytes, low byte first, so -1 is ff ff ff ff and kManual is 03 00 00 00. The
  // body lines must leave no trace in the bytes.
  const std::string expected =
      test::Hex(test::FromHex("09 'http://h/' 01 'D' ff 2c 01 '" + std::string(300, 'h') +
                              "' 01 00 00 00 02 00 00 00 03 00 00 00 ff ff ff ff 01 00 00 00 01 "
                              "'S' 03 00 00 00 01 00 00 00"));
  EXPECT_EQ(test::Hex(writer.bytes()), expected);
}

TEST(PageRecord, RoundTripKeepsStoredFieldsOnly) {
  PageRecord page;
  Filled(page);
  ArchiveWriter writer;
  page.Write(writer);

  PageRecord loaded;
  ArchiveReader reader(writer.bytes());
  ASSERT_TRUE(loaded.Read(reader));
  EXPECT_EQ(reader.remaining(), 0u);
  EXPECT_EQ(loaded.url, page.url);
  EXPECT_EQ(loaded.description, page.description);
  EXPECT_EQ(loaded.header, page.header);
  EXPECT_EQ(loaded.first_scanned, 1);
  EXPECT_EQ(loaded.last_scanned, -2);
  EXPECT_EQ(loaded.last_updated, 0x7fffffff);
  EXPECT_EQ(loaded.last_accessed, 4);
  EXPECT_EQ(loaded.changed, 1);
  EXPECT_EQ(loaded.signature, page.signature);
  EXPECT_EQ(loaded.frequency, kWeekly);
  EXPECT_EQ(loaded.keep_local_copy, 1);
  EXPECT_TRUE(loaded.body_lines.empty());
}

// A frequency above kManual comes back as kManual, but a negative one is kept: 7 becomes 3, -2
// stays -2. Any nonzero copy flag here, 5 or -1, comes back as 1.
TEST(PageRecord, LoadClampsFrequencyAndLocalCopyFlag) {
  const struct {
    std::int32_t frequency, keep, want_frequency, want_keep;
  } cases[] = {{7, 5, kManual, 1}, {4, -1, kManual, 1}, {3, 0, kManual, 0}, {-2, 1, -2, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frequency);
    PageRecord page;
    page.frequency = c.frequency;
    page.keep_local_copy = c.keep;
    ArchiveWriter writer;
    page.Write(writer);
    PageRecord loaded;
    ArchiveReader reader(writer.bytes());
    ASSERT_TRUE(loaded.Read(reader));
    EXPECT_EQ(loaded.frequency, c.want_frequency);
    EXPECT_EQ(loaded.keep_local_copy, c.want_keep);
  }
}

TEST(PageRecord, EveryProperPrefixFailsToLoad) {
  PageRecord page;
  Filled(page);
  ArchiveWriter writer;
  page.Write(writer);
  const auto& bytes = writer.bytes();
  // From nothing at all up to one byte short, which cuts into the last field, keep_local_copy.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    std::span<const std::uint8_t> prefix(bytes.data(), n);
    ArchiveReader reader(prefix);
    PageRecord loaded;
    EXPECT_FALSE(loaded.Read(reader)) << n << " bytes";
  }
}

TEST(PageRecord, AssignmentCopiesFieldsButNotLockOrBusyCount) {
  PageRecord source;
  Filled(source);
  source.body_lines = {"a", "b", "c"};
  source.busy_count = 2;
  PageRecord target;
  // Longer than the source's list, so leftover lines would show if assignment only overwrote the
  // first three.
  target.body_lines = {"1", "2", "3", "4", "5"};
  target.busy_count = 0;
  target = source;
  EXPECT_THAT(target.body_lines, ElementsAre("a", "b", "c"));
  EXPECT_EQ(target.busy_count, 0);
  EXPECT_EQ(target.url, source.url);
  EXPECT_EQ(target.signature, source.signature);
  EXPECT_EQ(target.last_updated, source.last_updated);
  // The destructor waits for a busy record, and no other thread would lower this count, so the
  // test would hang at its end.
  source.busy_count = 0;
}

TEST(PageRecord, DestructionWaitsForTheRunningCheck) {
  auto* page = new PageRecord;
  {
    PageLock lock(page->mutex());
    page->RaiseBusy();
  }
  std::atomic<bool> destroying{false};
  std::atomic<bool> stored{false};
  // Needs no atomic: the destroyer writes it and the test reads it only after the join.
  bool stored_when_destroyed = false;
  std::thread destroyer([&] {
    // Set before the delete, which blocks until the check is done; set after it, the two threads
    // would wait for each other.
    destroying = true;
    delete page;
    stored_when_destroyed = stored.load();
  });
  std::thread check([&] {
    while (!destroying.load()) std::this_thread::yield();
    // Give a destructor that does not wait the chance to finish first.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    PageLock lock(page->mutex());
    // Must come before LowerBusy, which lets the destructor go on; the other way round, the
    // destroyer could see false even though it had waited.
    stored = true;
    page->LowerBusy();
  });
  check.join();
  destroyer.join();
  EXPECT_TRUE(stored_when_destroyed);
}

}  // namespace
}  // namespace pw
