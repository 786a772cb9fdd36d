// The module watcher: a file counts as changed once written completely (closed)
// or renamed into place, and has settled; other files in the folder do not.
#include "app/watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "e2e_support.h"

namespace {

using namespace std::chrono_literals;

// Polls changed() for up to the bound.
bool changedWithin(sim::ModuleWatcher& w, std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  do {
    if (w.changed()) return true;
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

TEST(ModuleWatcher, SeesACompleteWriteAndARenameButNotAHalfWrittenFile) {
  e2e::TempDir dir;
  const std::string module = dir.file("app.so");
  e2e::writeFile(module, "old");
  sim::ModuleWatcher w;
  std::string why;
  ASSERT_TRUE(w.open(module, &why)) << why;
  EXPECT_FALSE(changedWithin(w, 300ms));

  // Written in place: nothing while the writer holds it open.
  int fd = ::open(module.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "new", 3), 3);
  EXPECT_FALSE(changedWithin(w, 2 * sim::ModuleWatcher::kSettle));
  ::close(fd);
  EXPECT_TRUE(changedWithin(w, 2s));
  EXPECT_FALSE(changedWithin(w, 300ms)) << "one change, one reload";

  // Another file in the folder, written and renamed, is none of its business.
  e2e::writeFile(dir.file("other.so"), "x");
  ASSERT_EQ(std::rename(dir.file("other.so").c_str(), dir.file("other2.so").c_str()), 0);
  EXPECT_FALSE(changedWithin(w, 300ms));

  // Replaced by a rename, as linkers and install do.
  e2e::writeFile(dir.file("app.so.tmp"), "newer");
  ASSERT_EQ(std::rename(dir.file("app.so.tmp").c_str(), module.c_str()), 0);
  EXPECT_TRUE(changedWithin(w, 2s));
}

TEST(ModuleWatcher, AFolderThatIsNotThereIsSaid) {
  sim::ModuleWatcher w;
  std::string why;
  EXPECT_FALSE(w.open("/nonexistent-folder-for-the-watcher/app.so", &why));
  EXPECT_NE(why.find("/nonexistent-folder-for-the-watcher"), std::string::npos) << why;
}

}  // namespace
