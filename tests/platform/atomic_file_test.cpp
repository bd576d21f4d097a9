// The mode a replaced file gets from the umask, and a save that never changes
// the umask under another thread's feet.
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "support/scratch_dir.h"

namespace {

using AtomicFile = ScratchDir;

bool writeHello(std::FILE* stream) { return std::fputs("hello\n", stream) >= 0 && std::fflush(stream) == 0; }

mode_t modeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 07777;
}

// Restores the umask the test found.
struct UmaskKept {
  mode_t saved = ::umask(022);
  ~UmaskKept() { ::umask(saved); }
};

TEST_F(AtomicFile, ANewFileGetsTheModeTheUmaskLeaves) {
  UmaskKept kept;
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{027}, mode_t{077}, mode_t{0777}}) {
    ::umask(mask);
    EXPECT_EQ(newFileMode(), 0666 & ~mask) << std::oct << mask;
    const std::string target = path("new" + std::to_string(mask));
    ASSERT_FALSE(replaceFile(target, writeHello));
    EXPECT_EQ(modeOf(target), 0666 & ~mask) << std::oct << mask;
    EXPECT_EQ(::umask(mask), mask) << "the save changed the umask";
  }
}

// A replaced file keeps its own mode whatever the umask, through an unnamed
// file and through a named one.
TEST_F(AtomicFile, AnExistingFileKeepsItsModeWhateverTheUmask) {
  UmaskKept kept;
  for (bool unnamed : {true, false}) {
    for (mode_t mode : {mode_t{0640}, mode_t{0604}, mode_t{0600}}) {
      ::umask(077);
      const std::string target = path("old" + std::to_string(mode) + (unnamed ? "u" : "n"));
      ASSERT_FALSE(replaceFile(target, writeHello));
      ASSERT_EQ(::chmod(target.c_str(), mode), 0);
      ::umask(mode == 0600 ? 0 : 022);
      ReplaceOptions options;
      options.unnamedFiles = unnamed;
      ASSERT_FALSE(replaceFile(target, writeHello, options));
      EXPECT_EQ(modeOf(target), mode) << std::oct << mode << (unnamed ? " unnamed" : " named");
    }
  }
}

// One thread saves again and again while another creates files under a known
// umask: reading the umask by setting it for a moment would give some of those
// files mode 0666.
TEST_F(AtomicFile, SavingNeverChangesTheModeOfAFileAnotherThreadCreates) {
  UmaskKept kept;
  ::umask(022);
  std::atomic<bool> done{false};
  std::atomic<int> saves{0};
  std::thread saver([&] {
    for (int i = 0; !done.load(); ++i) {
      // A new name each time: every save reads the umask for the new file.
      const std::string target = path("saved" + std::to_string(i % 50));
      ::unlink(target.c_str());
      if (!replaceFile(target, writeHello, ReplaceOptions{false, true})) saves.fetch_add(1);
    }
  });
  int wrong = 0;
  for (int i = 0; i < 20000 && wrong == 0; ++i) {
    const std::string created = path("created");
    const int fd = ::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    struct stat info {};
    ASSERT_EQ(::fstat(fd, &info), 0);
    ::close(fd);
    ::unlink(created.c_str());
    if ((info.st_mode & 07777) != 0644) ++wrong;
  }
  done.store(true);
  saver.join();
  EXPECT_EQ(wrong, 0) << "a file created while another thread saved got another mode";
  EXPECT_GT(saves.load(), 0);
}

}  // namespace
