// Tables and memo files that are pipes, refused at once instead of blocking
// the reader until a writer comes, and tables reached through links.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "dbf/dbfgen/dbfgen.h"
#include "dbf/table.h"
#include "platform/filesystem.h"
#include "storetest/temp_dir.h"

namespace dbf {
namespace {

// Replaces the generated memo file with a FIFO: the table still opens, the memo fault is kept in
// MemoErr and the memo field reads as no value, while a FIFO as the table itself fails Open with a
// not-a-regular-file message.
TEST(MemoFifo, RefusedWithoutBlocking) {
  storetest::TempDir tmp;
  const std::string dir = tmp.path();
  auto g = dbfgen::New({{"NAME", 'C', 6}, {"NOTES", 'M', 10}}, dbfgen::kMemoIII, Date(2026, 9, 21));
  g.Append({"r0", "abc"});
  ASSERT_TRUE(g.Write(dir + "/X.AD1"));
  // The generated file must go first, since mkfifo fails when the name already exists.
  std::filesystem::remove(dir + "/X.DBT");
  ASSERT_EQ(mkfifo((dir + "/X.DBT").c_str(), 0644), 0);
  auto t = Open(dir + "/X.AD1");
  ASSERT_TRUE(t);
  EXPECT_TRUE((*t)->MemoErr());
  EXPECT_EQ((*t)->ReadRecord(0)->Interface("NOTES"), TypedValue());

  ASSERT_EQ(mkfifo((dir + "/Y.DBF").c_str(), 0644), 0);
  auto y = Open(dir + "/Y.DBF");
  ASSERT_FALSE(y);
  EXPECT_EQ(y.error().Message(), "open " + dir + "/Y.DBF: not a regular file");
}

TEST(TableLink, FollowedUnlessRefused) {
  storetest::TempDir tmp;
  const std::string dir = tmp.path();
  auto g = dbfgen::New({{"NAME", 'C', 6}}, dbfgen::kNoMemo, Date(2026, 9, 21));
  ASSERT_TRUE(g.Write(dir + "/real.DBF"));
  std::filesystem::create_symlink(dir + "/real.DBF", dir + "/link.DBF");
  EXPECT_TRUE(platform::RealFileSystem().OpenRead(dir + "/link.DBF"));
  platform::ReadOptions noFollow;
  noFollow.noFollow = true;
  EXPECT_TRUE(platform::RealFileSystem().OpenRead(dir + "/real.DBF", noFollow));
  // With noFollow the real file still opens but the symlink does not; only the prefix naming the
  // path is checked, not the reason after it.
  auto f = platform::RealFileSystem().OpenRead(dir + "/link.DBF", noFollow);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().Message().rfind("open " + dir + "/link.DBF: ", 0), 0u) << f.error().Message();
}

}  // namespace
}  // namespace dbf
