// The module watcher: a file counts as changed once written completely (closed)
// or renamed into place, and has settled; other files in the folder do not.
#include "app/watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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

// A clean rebuild removes the module's folder and makes it again: the new
// folder is watched (and said so), and a build written into it is seen, also
// when the whole tree above it went too.
TEST(ModuleWatcher, AFolderRemovedAndMadeAgainIsWatchedAgain) {
  for (const bool treeToo : {false, true}) {
    SCOPED_TRACE(treeToo ? "the folder above went too" : "the module's folder went");
    e2e::TempDir dir;
    const std::string tree = dir.file("build");
    const std::string folder = tree + "/out";
    const std::string module = folder + "/app.so";
    std::filesystem::create_directories(folder);
    e2e::writeFile(module, "old");
    sim::ModuleWatcher w;
    std::vector<std::string> notes;
    w.onNote = [&](const std::string& line) { notes.push_back(line); };
    std::string why;
    ASSERT_TRUE(w.open(module, &why)) << why;

    std::filesystem::remove_all(treeToo ? tree : folder);
    EXPECT_FALSE(changedWithin(w, 300ms));
    std::filesystem::create_directories(folder);
    // Seen before the build is written, so that its own write is the change.
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (notes.size() < 2 && std::chrono::steady_clock::now() < end) {
      EXPECT_FALSE(w.changed());
      std::this_thread::sleep_for(std::min(w.settleLeft(), std::chrono::milliseconds(10)));
    }
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_NE(notes[0].find(folder + " was removed"), std::string::npos) << notes[0];
    EXPECT_NE(notes[1].find("watching " + folder + " again"), std::string::npos) << notes[1];
    e2e::writeFile(module, "new");
    EXPECT_TRUE(changedWithin(w, 5s));
    EXPECT_FALSE(changedWithin(w, 300ms)) << "one change, one reload";
  }
}

TEST(ModuleWatcher, AFolderThatIsNotThereIsSaid) {
  sim::ModuleWatcher w;
  std::string why;
  EXPECT_FALSE(w.open("/nonexistent-folder-for-the-watcher/app.so", &why));
  EXPECT_NE(why.find("/nonexistent-folder-for-the-watcher"), std::string::npos) << why;
}

}  // namespace
