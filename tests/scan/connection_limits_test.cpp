#include "scan/connection_limits.h"

#include <gtest/gtest.h>

#include "platform/settings.h"

namespace pw {
namespace {

TEST(ConnectionLimits, ReadFromTheSettingsWithinTheirRanges) {
  const struct {
    const char* per_site;  // null: not in the settings
    const char* in_all;
    int read_per_site;
    int read_in_all;
  } cases[] = {
      {nullptr, nullptr, 2, 16}, {"1", "64", 1, 64},       {"8", "1", 8, 1},    {"0", "0", 1, 1},
      {"9", "65", 8, 64},        {"-3", "1000000", 1, 64}, {"four", "", 2, 16}, {"3", "32", 3, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.per_site ? c.per_site : "-") + " " + (c.in_all ? c.in_all : "-"));
    platform::MemorySettings settings;
    if (c.per_site) settings.SetString("Connections", "PerSite", c.per_site);
    if (c.in_all) settings.SetString("Connections", "InAll", c.in_all);
    const ConnectionLimits limits = ConnectionLimits::Read(settings);
    EXPECT_EQ(limits.per_site, c.read_per_site);
    EXPECT_EQ(limits.in_all, c.read_in_all);
  }
}

TEST(ConnectionLimits, WrittenValuesReadBack) {
  platform::MemorySettings settings;
  ConnectionLimits limits;
  limits.per_site = 5;
  limits.in_all = 40;
  ASSERT_TRUE(limits.Write(settings));
  EXPECT_EQ(settings.GetInt("Connections", "PerSite", 0), 5);
  EXPECT_EQ(settings.GetInt("Connections", "InAll", 0), 40);
  const ConnectionLimits read = ConnectionLimits::Read(settings);
  EXPECT_EQ(read.per_site, 5);
  EXPECT_EQ(read.in_all, 40);
}

}  // namespace
}  // namespace pw
