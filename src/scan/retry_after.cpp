/*
 * Turns a Retry-After value into the moment to come back, either by adding a count of seconds to
 * `now` or by parsing an HTTP date. ParseHttpDate moves a DateReader through the text, filling a
 * DateParts, and ToTime checks the ranges and converts the parts to seconds since 1970. Sums are
 * done in 64 bits and then capped at kLatest, and the output is written only on success.
 */
#include "scan/retry_after.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <limits>

namespace pw {
namespace {

constexpr std::int64_t kLatest = std::numeric_limits<platform::TimeValue>::max();

// Reads the text left to right; every step fails once one has.
class DateReader {
 public:
  explicit DateReader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ == text_.size(); }
  // A mismatch leaves the position alone, so a caller can test for one separator and then try
  // another.
  bool Skip(std::string_view expected) {
    if (text_.substr(pos_, expected.size()) != expected) return false;
    pos_ += expected.size();
    return true;
  }
  void SkipSpaces() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }
  // Letters up to the next byte that is none.
  std::string_view Word() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && IsLetter(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  // Between `min_digits` and `max_digits` digits.
  bool Number(std::size_t min_digits, std::size_t max_digits, int* value) {
    // Stops after `max_digits` even if more digits follow; the caller's next Skip then fails on
    // them. Callers ask for four at most, so `result` cannot overflow.
    std::size_t digits = 0;
    int result = 0;
    while (pos_ < text_.size() && digits < max_digits && text_[pos_] >= '0' && text_[pos_] <= '9') {
      result = result * 10 + (text_[pos_] - '0');
      ++pos_;
      ++digits;
    }
    *value = result;
    return digits >= min_digits;
  }
  // "HH:MM:SS".
  bool Clock(int* hour, int* minute, int* second) {
    return Number(2, 2, hour) && Skip(":") && Number(2, 2, minute) && Skip(":") &&
           Number(2, 2, second);
  }

 private:
  static bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
  std::string_view text_;
  std::size_t pos_ = 0;
};

// January is 1; 0 for a name that is no month's.
int MonthNumber(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (name == kMonths[i]) return static_cast<int>(i) + 1;
  }
  // ToTime relies on this 0 to reject the date before DaysInMonth would use it as an index.
  return 0;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(int year, int month, int day) {
  // Years are counted from March, which puts the leap day last. For 1970-01-01, `y` is 1969, `era`
  // 4, `year_of_era` 369, `day_of_year` 306 and `day_of_era` 135080, so the result is 584388 +
  // 135080 - 719468 = 0.
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  // Rounds down for negative years too: January of year 0 has `y` = -1, which belongs to era -1.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t year_of_era = y - era * 400;
  // The fraction gives the days in the months before this one, from March on: 0 for March, 31 for
  // April, 61 for May.
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

int YearOf(platform::TimeValue now) {
  const std::time_t time = now;
  std::tm parts{};
  gmtime_r(&time, &parts);
  return parts.tm_year + 1900;
}

struct DateParts {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

bool ToTime(const DateParts& d, platform::TimeValue* time) {
  // The month is tested first because DaysInMonth needs one from 1 to 12.
  if (d.month < 1 || d.day < 1 || d.day > DaysInMonth(d.year, d.month) || d.hour > 23 ||
      d.minute > 59 || d.second > 60) {  // 60: a leap second
    return false;
  }
  const std::int64_t seconds =
      DaysFromCivil(d.year, d.month, d.day) * 86400 + d.hour * 3600 + d.minute * 60 + d.second;
  // Moments before 1970 are refused, while those past kLatest are capped.
  if (seconds < 0) return false;
  *time = static_cast<platform::TimeValue>(seconds > kLatest ? kLatest : seconds);
  return true;
}

}  // namespace

bool ParseHttpDate(std::string_view text, platform::TimeValue now, platform::TimeValue* time) {
  DateReader reader(text);
  if (reader.Word().size() < 3) return false;  // the weekday, short or long
  DateParts d;
  if (reader.Skip(",")) {
    reader.SkipSpaces();
    std::string_view month;
    if (!reader.Number(1, 2, &d.day)) return false;
    if (reader.Skip("-")) {  // "06-Nov-94"
      month = reader.Word();
      if (!reader.Skip("-") || !reader.Number(2, 2, &d.year)) return false;
      // Two digits name the latest such year that is not more than 50 years ahead.
      const int current = YearOf(now);
      // Starts in the current century. With `current` 2024, "94" gives 2094, which is past 2074
      // and becomes 1994, while "74" stays 2074. With 2060, "05" gives 2005 and moves up to 2105.
      d.year += current - current % 100;
      if (d.year + 100 <= current + 50) {
        d.year += 100;
      } else if (d.year > current + 50) {
        d.year -= 100;
      }
    } else {  // "06 Nov 1994"
      if (!reader.Skip(" ")) return false;
      month = reader.Word();
      if (!reader.Skip(" ") || !reader.Number(4, 4, &d.year)) return false;
    }
    d.month = MonthNumber(month);
    if (!reader.Skip(" ") || !reader.Clock(&d.hour, &d.minute, &d.second) || !reader.Skip(" GMT")) {
      return false;
    }
  } else {  // "Sun Nov  6 08:49:37 1994"
    if (!reader.Skip(" ")) return false;
    d.month = MonthNumber(reader.Word());
    // This form pads a one-digit day with a second space.
    reader.SkipSpaces();
    if (!reader.Number(1, 2, &d.day) || !reader.Skip(" ") ||
        !reader.Clock(&d.hour, &d.minute, &d.second) || !reader.Skip(" ") ||
        !reader.Number(4, 4, &d.year)) {
      return false;
    }
  }
  return reader.AtEnd() && ToTime(d, time);
}

bool ParseRetryAfter(std::string_view value, platform::TimeValue now, platform::TimeValue* until) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty()) return false;
  if (value.find_first_not_of("0123456789") == std::string_view::npos) {
    std::int64_t seconds = 0;
    for (const char c : value) {
      seconds = seconds * 10 + (c - '0');
      // Stopping here also keeps the next multiplication from overflowing on a long run of digits;
      // the sum below is capped in any case.
      if (seconds > kLatest) break;  // later than any time value can say
    }
    const std::int64_t at = now + seconds;
    // Zero seconds names `now` itself, which is not after it.
    if (seconds == 0) return false;
    *until = static_cast<platform::TimeValue>(at > kLatest ? kLatest : at);
    return true;
  }
  platform::TimeValue time = 0;
  if (!ParseHttpDate(value, now, &time) || time <= now) return false;
  *until = time;
  return true;
}

}  // namespace pw
