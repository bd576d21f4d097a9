// Fixed outputs never land in a FIFO or device, the working-folder lock keeps a
// second process out, and file images are mapped or read by size, the mapped
// ones found again by address.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/mapped_file.h"
#include "platform/signals.h"
#include "support/scratch_dir.h"

namespace {

using Files = ScratchDir;

TEST_F(Files, FixedOutputsOnlyReplaceRegularFiles) {
  write("regular", "old");
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(path("folder").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(path("regular").c_str(), path("to_regular").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", path("to_device").c_str()), 0);
  ASSERT_EQ(::symlink(path("nowhere").c_str(), path("dangling").c_str()), 0);
  const struct {
    const char* name;
    bool allowed;
  } cases[] = {
      {"new", true},     {"regular", true},    {"to_regular", true}, {"fifo", false},
      {"folder", false}, {"to_device", false}, {"dangling", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fixedOutputAllowed(path(c.name)), c.allowed) << c.name;
    std::FILE* file = openFixedOutput(path(c.name));
    EXPECT_EQ(file != nullptr, c.allowed) << c.name;
    if (file != nullptr) std::fclose(file);
  }
  EXPECT_EQ(readBytes(path("regular")), "");  // emptied, as a new output
  EXPECT_FALSE(pathExists(path("nowhere")));
  EXPECT_TRUE(pathExists(path("dangling")));
}

TEST_F(Files, WorkingFolderLockKeepsOtherProcessesOut) {
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  FolderLock lock;
  ASSERT_FALSE(claimWorkingFolder(lock));
  ASSERT_FALSE(claimWorkingFolder(lock));  // the holder may ask again
  auto otherProcessGets = [&lock] {
    const pid_t pid = ::fork();
    if (pid == 0) {
      unlockWorkingFolder(lock);  // the copied descriptor shares the lock: drop it, as a new process would not have it
      FolderLock own;
      const MaybeError refused = claimWorkingFolder(own);
      ::_exit(!refused ? 0 : refused->kind == ErrorKind::FolderInUse && refused->errnoValue == EWOULDBLOCK ? 1 : 2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(otherProcessGets(), 1);  // refused, as held
  unlockWorkingFolder(lock);
  EXPECT_EQ(otherProcessGets(), 0);
  ASSERT_EQ(::chdir(previous), 0);
}

TEST_F(Files, SmallFilesAreReadAndLargeOnesMapped) {
  const std::vector<float> small(16, 0.5f);
  const std::vector<float> large(smallFileBytes / sizeof(float) + 1, 0.25f);
  writeFloats("small", small);
  writeFloats("large", large);
  FileImage image;
  ASSERT_TRUE(openFileImage(path("small"), small.size() * 4, image));
  EXPECT_FALSE(image.mapped);
  EXPECT_EQ(std::memcmp(image.data, small.data(), small.size() * 4), 0);
  EXPECT_EQ(mappedFileAt(image.data), nullptr);
  releaseFileImage(image);

  ASSERT_TRUE(openFileImage(path("large"), large.size() * 4, image));
  EXPECT_TRUE(image.mapped);
  EXPECT_EQ(std::memcmp(image.data, large.data(), large.size() * 4), 0);
  const char* first = static_cast<const char*>(image.data);
  ASSERT_NE(mappedFileAt(first + image.size - 1), nullptr);
  EXPECT_EQ(std::string(mappedFileAt(first)), path("large"));
  EXPECT_EQ(mappedFileAt(first + image.size), nullptr);
  void* view = image.data;
  releaseFileImage(image);
  EXPECT_EQ(mappedFileAt(view), nullptr);

  // Another size than the header promised, a FIFO, a folder: nothing opened.
  EXPECT_FALSE(openFileImage(path("large"), large.size() * 4 - 4, image));
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  EXPECT_FALSE(openFileImage(path("fifo"), 8, image));
  EXPECT_FALSE(openFileImage(dir, 8, image));
  EXPECT_EQ(image.data, nullptr);
}

// Threads that map at the same time each find their own images noted, past the
// first chunk of the bus-error handler's list, and none once released.
TEST_F(Files, MappingsNotedFromManyThreadsAreEachFound) {
  const std::vector<float> large(smallFileBytes / sizeof(float), 0.5f);
  const std::string names[] = {"large0", "large1", "large2"};
  for (const std::string& name : names) writeFloats(name, large);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  auto found = [](const void* address) {
    const char* file = mappedFileAt(address);
    return std::string(file != nullptr ? file : "");
  };
  for (const std::string& name : names) {
    threads.emplace_back([&, name] {
      std::vector<FileImage> images(400);
      for (FileImage& image : images) {
        if (!openFileImage(path(name), large.size() * 4, image) || !image.mapped) ++wrong;
      }
      for (const FileImage& image : images) {
        const char* last = static_cast<const char*>(image.data) + image.size - 1;
        if (found(image.data) != path(name) || found(last) != path(name)) ++wrong;
      }
      for (FileImage& image : images) {
        void* view = image.data;
        releaseFileImage(image);
        if (found(view) == path(name)) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
