// The mode a replaced file gets from the umask, a save that never changes the
// umask under another thread's feet, and the replaced files a run lets go later.
#include "platform/atomic_file.h"

#include <dirent.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/retired_files.h"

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

// The names in folder, "." and ".." left out.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  return names;
}

size_t openFiles() { return namesIn("/proc/self/fd").size(); }

std::string contentsOf(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Saves that hand the replaced files to a RetiredFiles leave the newest
// contents under the name and no other name, and every replaced file is closed
// once the run lets them go (or the record goes): none is leaked.
TEST_F(AtomicFile, ReplacedFilesHandedOverAreAllClosedInTheEnd) {
  for (bool unnamed : {true, false}) {
    const std::string folder = path(unnamed ? "unnamed" : "named");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string target = folder + "/best.nn";
    const size_t before = openFiles();
    {
      RetiredFiles retired;
      ReplaceOptions options;
      options.durable = false;
      options.unnamedFiles = unnamed;
      options.retired = &retired;
      for (int i = 0; i < 40; ++i) {
        const std::string text = "save " + std::to_string(i) + "\n";
        ASSERT_FALSE(replaceFile(target, [&](std::FILE* f) { return std::fputs(text.c_str(), f) >= 0; }, options));
      }
      EXPECT_EQ(contentsOf(target), "save 39\n");
      EXPECT_EQ(namesIn(folder), std::vector<std::string>{"best.nn"});
      closeRetiredFiles(retired);
      EXPECT_EQ(openFiles(), before) << (unnamed ? "unnamed" : "named");
      for (int i = 0; i < 5; ++i) ASSERT_FALSE(replaceFile(target, writeHello, options));
      RetiredFiles moved = std::move(retired);  // the record moves with its run
      options.retired = &moved;
      ASSERT_FALSE(replaceFile(target, writeHello, options));
    }
    EXPECT_EQ(openFiles(), before) << (unnamed ? "unnamed" : "named");
    EXPECT_EQ(contentsOf(target), "hello\n");
  }
}

// Any name the folder takes can be saved: where the target's name and the 14
// characters of the temporary name pass the folder's limit, the temporary name
// takes a shorter piece of the target's name, cut between whole characters.
TEST_F(AtomicFile, ANameUpToTheFoldersLimitSavesThroughAShorterTemporaryName) {
  const size_t limit = static_cast<size_t>(::pathconf(dir.c_str(), _PC_NAME_MAX));
  ASSERT_GE(limit, 64u);
  std::string accents;  // two bytes a character: a cut at an odd byte would split one
  while (accents.size() + 2 <= limit) accents += "\xc3\xa9";
  const std::vector<std::string> names = {std::string(limit - 14, 'a'), std::string(limit - 13, 'b'),
                                          std::string(limit, 'c'), accents + "x"};
  for (bool unnamed : {true, false}) {
    for (const std::string& name : names) {
      for (bool existing : {false, true}) {
        SCOPED_TRACE(std::to_string(name.size()) + (unnamed ? " bytes, unnamed" : " bytes, named") +
                     (existing ? ", over a file" : ", new"));
        const std::string target = path(name);
        if (existing) std::ofstream(target) << "old\n";
        std::vector<std::string> seen;  // the folder's other names at each step
        ReplaceOptions options{false, unnamed};
        options.onStep = [&](const char*) {
          for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().filename() != name) seen.push_back(entry.path().filename().string());
          }
        };
        ASSERT_FALSE(replaceFile(target, writeHello, options));
        EXPECT_EQ(readBytes(target), "hello\n");
        ASSERT_FALSE(seen.empty()) << "no temporary name: not replaced through one";
        for (const std::string& temporary : seen) {
          const size_t mark = temporary.rfind(".vostek-");
          ASSERT_NE(mark, std::string::npos) << temporary;
          EXPECT_LE(temporary.size(), limit);
          EXPECT_EQ(temporary.size(), std::min(name.size() + 14, limit - (name == names[3] ? 1 : 0)));
          EXPECT_EQ(name.compare(0, mark, temporary, 0, mark), 0) << temporary;
        }
        std::filesystem::remove(target);
        EXPECT_TRUE(std::filesystem::is_empty(dir));
      }
    }
  }
}

}  // namespace
