#include "catalogue/dates.h"

#include <gtest/gtest.h>

namespace olvd {
namespace {

// The one reading of a two-digit year and the calendar every output and
// every import goes by: the pivot at 69, leap years by <chrono>.
TEST(Dates, TwoDigitYearsAndRealDays) {
  struct Case {
    const char* name;
    const char* mmddyy;
    const char* iso;  // "" when not a real date
    int year;         // year_of()
  };
  constexpr Case kCases[] = {
      {"1969 is the first year", "010169", "1969-01-01", 1969},
      {"1968 is not: 68 is 2068", "123168", "2068-12-31", 2068},
      {"2000 is a leap year", "022900", "2000-02-29", 2000},
      {"1999 is not a leap year", "022999", "", 1999},
      {"1996 is", "022996", "1996-02-29", 1996},
      {"no month 13", "131591", "", 1991},
      {"no day 0", "010091", "", 1991},
      {"April has 30 days", "043191", "", 1991},
      {"no date", "000000", "", -1},
      {"blanks for a year", "0101  ", "", -1},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(iso_date(c.mmddyy), c.iso) << c.name;
    EXPECT_EQ(year_of(c.mmddyy), c.year) << c.name;
  }
}

TEST(Dates, FourDigitYearsThatTwoDigitsHold) {
  int yy = -1;
  EXPECT_FALSE(two_digit_year(1968, yy));
  EXPECT_TRUE(two_digit_year(1969, yy));
  EXPECT_EQ(yy, 69);
  EXPECT_TRUE(two_digit_year(2068, yy));
  EXPECT_EQ(yy, 68);
  EXPECT_FALSE(two_digit_year(2069, yy));
  for (int two = 0; two < 100; ++two) {
    ASSERT_TRUE(two_digit_year(full_year(two), yy)) << two;
    EXPECT_EQ(yy, two);
  }
  EXPECT_FALSE(real_date(2023, 2, 29));
  EXPECT_TRUE(real_date(2024, 2, 29));
  EXPECT_FALSE(real_date(2024, 0, 1));
  EXPECT_FALSE(real_date(2024, 1, 300));
}

}  // namespace
}  // namespace olvd
