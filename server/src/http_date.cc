#include "http_date.h"

#include <cstddef>

namespace tambex_server {

namespace {

struct Fields {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// `text` as a decimal number of exactly its length; false unless it is all
// digits (and one to four of them).
bool Digits(std::string_view text, int* out) {
  if (text.empty() || text.size() > 4) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  *out = value;
  return true;
}

// "Jan" to "Dec", as HTTP spells them: 1 to 12, or 0.
int Month(std::string_view text) {
  static constexpr std::string_view kMonths =
      "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (text.size() != 3) return 0;
  for (int m = 0; m < 12; ++m) {
    if (kMonths.substr(m * 3, 3) == text) return m + 1;
  }
  return 0;
}

// "HH:MM:SS".
bool Clock(std::string_view text, Fields* f) {
  return text.size() == 8 && text[2] == ':' && text[5] == ':' &&
         Digits(text.substr(0, 2), &f->hour) &&
         Digits(text.substr(3, 2), &f->minute) &&
         Digits(text.substr(6, 2), &f->second);
}

// The weekday's letters at the start of `text`.
std::size_t WeekdayLength(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && ((text[n] >= 'A' && text[n] <= 'Z') ||
                             (text[n] >= 'a' && text[n] <= 'z'))) {
    ++n;
  }
  return n;
}

// "DD Mon YYYY HH:MM:SS GMT", after "Www, ".
bool FixDate(std::string_view t, Fields* f) {
  return t.size() == 24 && t[2] == ' ' && t[6] == ' ' && t[11] == ' ' &&
         t.substr(20) == " GMT" && Digits(t.substr(0, 2), &f->day) &&
         (f->month = Month(t.substr(3, 3))) != 0 &&
         Digits(t.substr(7, 4), &f->year) && Clock(t.substr(12, 8), f);
}

// "DD-Mon-YY HH:MM:SS GMT", after "Weekday, ".
bool Rfc850Date(std::string_view t, Fields* f) {
  if (t.size() != 22 || t[2] != '-' || t[6] != '-' || t[9] != ' ' ||
      t.substr(18) != " GMT" || !Digits(t.substr(0, 2), &f->day) ||
      (f->month = Month(t.substr(3, 3))) == 0 ||
      !Digits(t.substr(7, 2), &f->year) || !Clock(t.substr(10, 8), f)) {
    return false;
  }
  f->year += f->year < 70 ? 2000 : 1900;
  return true;
}

// "Mon _D HH:MM:SS YYYY" (the day padded with a blank), after "Www ".
bool AscTimeDate(std::string_view t, Fields* f) {
  return t.size() == 20 && t[3] == ' ' && t[6] == ' ' && t[15] == ' ' &&
         (f->month = Month(t.substr(0, 3))) != 0 &&
         Digits(t[4] == ' ' ? t.substr(5, 1) : t.substr(4, 2), &f->day) &&
         Clock(t.substr(7, 8), f) && Digits(t.substr(16, 4), &f->year);
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
long long DaysSinceEpoch(int year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const int era = year / 400;
  const int year_of_era = year - era * 400;
  const int day_of_year =
      (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return static_cast<long long>(era) * 146097 + day_of_era - 719468;
}

}  // namespace

bool ParseHttpDate(std::string_view text, long long* seconds) {
  const std::size_t weekday = WeekdayLength(text);
  if (weekday < 3 || weekday >= text.size()) return false;
  Fields f;
  const std::string_view rest = text.substr(weekday);
  bool ok = false;
  if (rest.substr(0, 2) == ", ") {
    const std::string_view date = rest.substr(2);
    ok = weekday == 3 ? FixDate(date, &f) : Rfc850Date(date, &f);
  } else if (weekday == 3 && rest[0] == ' ') {
    ok = AscTimeDate(rest.substr(1), &f);
  }
  if (!ok || f.year < 1970 || f.day < 1 || f.day > 31 || f.hour > 23 ||
      f.minute > 59 || f.second > 60) {
    return false;
  }
  *seconds = DaysSinceEpoch(f.year, f.month, f.day) * 86400 + f.hour * 3600 +
             f.minute * 60 + f.second;
  return true;
}

}  // namespace tambex_server
