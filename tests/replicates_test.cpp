// occusim2-replicates' own pieces (src/replicates/): decimal numbers as the options read
// them, and the study stamp read back word for word whatever the words hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "replicates/options.h"
#include "replicates/stamp.h"

namespace {

TEST(Replicates, NumbersAreDecimalAndNothingElse) {
  struct Case {
    const char* word;
    bool sign;
    bool read;
    long long value;
  };
  const Case cases[] = {
      {"010", false, true, 10},
      {"08", false, true, 8},
      {"0", false, true, 0},
      {"000", false, true, 0},
      {"-007", true, true, -7},
      {"-0", true, true, 0},
      {"123456789012345678", false, true, 123456789012345678LL},
      {"0000000000000000000001", false, true, 1},
      {"1234567890123456789", false, false, 0},
      {"-5", false, false, 0},
      {"0x10", false, false, 0},
      {"1e3", false, false, 0},
      {"+5", true, false, 0},
      {" 5", false, false, 0},
      {"5 ", false, false, 0},
      {"", false, false, 0},
      {"-", true, false, 0},
      {"٣", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    long long value = -99;
    EXPECT_EQ(occusim::read_decimal(c.word, c.sign, value), c.read);
    if (c.read) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(Replicates, AStampReadsBackWordForWord) {
  occusim::StudyStamp stamp;
  stamp.base = -2147483648LL;
  stamp.count = 100000000;
  stamp.args = {"-4", "a\nb", "back\\slash", "\\n", "cr\r", "", "tab\there", "end", "{= 1 =}"};
  const std::string text = occusim::stamp_text(stamp);
  occusim::StudyStamp read;
  ASSERT_TRUE(occusim::read_stamp(text, read));
  EXPECT_EQ(read.base, stamp.base);
  EXPECT_EQ(read.count, stamp.count);
  EXPECT_EQ(read.args, stamp.args);
  EXPECT_EQ(occusim::stamp_text(read), text);
  // Two studies differ in their text exactly when they differ.
  occusim::StudyStamp other = stamp;
  other.args[1] = "a\\nb";
  EXPECT_NE(occusim::stamp_text(other), text);
  // A stamp cut anywhere, or with a line it does not know, is no stamp.
  for (size_t cut = 0; cut < text.size(); ++cut) {
    EXPECT_FALSE(occusim::read_stamp(text.substr(0, cut), read)) << cut;
  }
  EXPECT_FALSE(occusim::read_stamp(text + "extra\n", read));
  EXPECT_FALSE(occusim::read_stamp("occusim2-replicates study\nseed 0x10\ncount 1\nend\n", read));
}

}  // namespace
