// The text stream the simulator writes its files through: everything written
// arrives in order, a flush puts it in the file at once, and a write that
// fails is reported by close().
#include "core/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace sim {
namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct TempPath {
  std::string path = ::testing::TempDir() + "files_test_" + std::to_string(::getpid());
  ~TempPath() { ::unlink(path.c_str()); }
};

TEST(OutputStream, WritesEverythingInOrderAndAFlushReachesTheFile) {
  TempPath t;
  OutputStream out;
  std::string error;
  ASSERT_TRUE(out.open(t.path, &error)) << error;
  EXPECT_TRUE(out.is_open());
  out << "first line\n" << 42 << ' ';
  out.flush();
  EXPECT_EQ(readAll(t.path), "first line\n42 ");
  // Pieces larger than the buffer, and small ones around them, stay in order.
  std::string expected = "first line\n42 ";
  for (int i = 0; i < 3; ++i) {
    const std::string big(100 * 1024 + i, static_cast<char>('a' + i));
    out << big << 'x';
    expected += big + 'x';
  }
  for (int i = 0; i < 20000; ++i) out.put(static_cast<char>('0' + i % 10));
  for (int i = 0; i < 20000; ++i) expected += static_cast<char>('0' + i % 10);
  EXPECT_TRUE(out.close());
  EXPECT_FALSE(out.is_open());
  EXPECT_EQ(readAll(t.path), expected);
}

TEST(OutputStream, EmptiesAnExistingFileAndIsClosedWhenDestroyed) {
  TempPath t;
  { std::ofstream(t.path) << "old contents that are longer"; }
  {
    OutputStream out;
    std::string error;
    ASSERT_TRUE(out.open(t.path, &error)) << error;
    out << "new";
  }
  EXPECT_EQ(readAll(t.path), "new");
}

TEST(OutputStream, AFailedWriteIsReportedByClose) {
  OutputStream out;
  std::string error;
  ASSERT_TRUE(out.open("/dev/full", &error)) << error;
  out << "lost";
  EXPECT_FALSE(out.close());
  EXPECT_TRUE(out.fail());
}

TEST(OutputStream, AFifoNoOneReadsFailsAtOnce) {
  TempPath t;
  ASSERT_EQ(::mkfifo(t.path.c_str(), 0600), 0);
  OutputStream out;
  std::string error;
  EXPECT_FALSE(out.open(t.path, &error));
  EXPECT_EQ(error, "a FIFO that no one reads");
  EXPECT_FALSE(out.is_open());
  EXPECT_TRUE(out.fail());
}

}  // namespace
}  // namespace sim
