// The rate-and-total table: exact texts where they are easy to get wrong, and lookups that match only
// the library's exact rate names.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "collector/RateTotalMetricTable.h"

namespace {

using TRV::FindRateTotalMetric;
using TRV::RateTotalMetricTable;

// Totals cannot be derived by cutting off a suffix: "Pre-clipped Polygons/Second" becomes the
// singular "Pre-clipped Polygon", and "(Bytes/sec)" keeps its bracket as "(Bytes)". Odd spacing
// and stray full stops in the texts are part of what is compared.
TEST(RateTotalMetricTable, FindsTheTotalOfEachExactRateName) {
  struct Case {
    const char* rate;
    const char* totalName;
    const char* totalDescription;
  };
  const Case cases[] = {
      {"Clocks / Second", "Clocks", "Number of GPU clocks"},
      {"Pre-clipped Polygons/Second", "Pre-clipped Polygon",
       "Number of polygons submitted to the GPU before any hardware clipping."},
      {"Write Total (Bytes/sec)", "Write Total (Bytes)", "Total number of bytes written by  the GPU to memory."},
      {"Fragment ALU Instructions / Sec (Full)", "Fragment ALU Instructions(Full)",
       "Total number of full precision fragment shader instructions issued.\n\n. Does not include medium precision "
       "instructions or texture fetch instructions."},
      {"Fragment EFU Instructions / Second", "Fragment EFU Instructions",
       "Total number of Scalar fragment shader Elementary Function Unit (EFU) instructions issued.\n\n.  These "
       "include math functions like sin, cos, pow, etc."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const TRV::RateTotalMetricRow* row = FindRateTotalMetric(c.rate);
    // Fatal, because the lines below dereference the row.
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->totalName, c.totalName);
    EXPECT_STREQ(row->totalDescription, c.totalDescription);
  }
  // Each differs from a real rate name in one way: spacing, letter case, a trailing blank, the
  // total's name in its place, or no text at all.
  for (const char* near : {"Clocks/Second", "clocks / second", "Clocks / Second ", "Clocks", ""}) {
    EXPECT_EQ(FindRateTotalMetric(near), nullptr) << '"' << near << '"';
  }
}

TEST(RateTotalMetricTable, EveryRowIsARateWithADistinctTotal) {
  std::set<std::string> rates, totals;
  for (const auto& row : RateTotalMetricTable) {
    SCOPED_TRACE(row.rateName);
    // Compares addresses, so the loop must take rows by reference. If two rows shared a rate name,
    // the lookup could not return both and one of them would fail.
    EXPECT_EQ(FindRateTotalMetric(row.rateName), &row);
    // The metric service recognises a rate by this phrase in its description.
    EXPECT_NE(std::string(row.rateDescription).find("per second"), std::string::npos);
    // A total containing the phrase would itself look like a rate.
    EXPECT_EQ(std::string(row.totalDescription).find("per second"), std::string::npos);
    rates.insert(row.rateName);
    totals.insert(row.totalName);
  }
  // Sets drop duplicates, so 18 rates and 18 totals mean that no name occurs twice.
  EXPECT_EQ(rates.size(), 18u);
  EXPECT_EQ(totals.size(), 18u);
  // The index counts from zero and ties this check to the table's order: inserting a row before it
  // moves the text.
  EXPECT_STREQ(RateTotalMetricTable[12].rateDescription,
               "Total number of scalar vertex shader instructions issued, per second.\n\nIncludes full precision ALU "
               "vertex instructions and EFU vertex instructions.  Does not include medium precision instructions "
               "(since they are not used for vertex shaders). Does not include vertex fetch or texture fetch "
               "instructions.");
}

}  // namespace
