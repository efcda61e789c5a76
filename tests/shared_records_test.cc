// The record a program folder's starts leave for all its users: read back
// whole as written, one a folder, replaced whole, and none beyond a bound.
#include "os/shared_records.h"

#include <gtest/gtest.h>

#include "temp_folder.h"

namespace {

TEST(SharedRecordsTest, ReadsBackWhatWasWrittenForItsFolderOnly) {
  TempFolder folder, other;
  SystemSharedRecords records;
  std::string bytes;
  EXPECT_FALSE(records.Read(folder.path(), 100, &bytes));
  ASSERT_TRUE(records.Write(folder.path(), std::string(50, 'a')));
  ASSERT_TRUE(records.Write(folder.path(), "shorter"));
  ASSERT_TRUE(records.Read(folder.path(), 100, &bytes));
  EXPECT_EQ(bytes, "shorter");
  EXPECT_FALSE(records.Read(folder.path(), 6, &bytes));
  EXPECT_FALSE(records.Read(other.path(), 100, &bytes));
}

}  // namespace
