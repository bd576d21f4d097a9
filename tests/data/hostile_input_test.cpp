// Inputs no one should give the readers, and what each gets: folders and devices
// are no text files, pipes are, and a NUL byte ends a list line's name.
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "data/class_list.h"
#include "data/normalization.h"
#include "data/text_file.h"
#include "support/scratch_dir.h"

namespace {

struct HostileInput : ScratchDir {
  SampleStore store;
};

TEST_F(HostileInput, OnlyFilesPipesAndTerminalsReadAsText) {
  write("list.txt", "a 1\n");
  ASSERT_EQ(::mkdir(path("folder").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("loop", path("loop").c_str()), 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "1 2\n", 4), 4);
  ::close(fds[1]);
  const std::string pipePath = "/dev/fd/" + std::to_string(fds[0]);

  const struct {
    std::string path;
    int reason;  // 0: read
    std::string text;
  } cases[] = {
      {path("list.txt"), 0, "a 1\n"},    {pipePath, 0, "1 2\n"},     // what <(...) hands over
      {path("folder"), EISDIR, ""},                                  // opens on Linux, but is no file
      {"/dev/null", ENODEV, ""},                                     // a device
      {path("missing"), ENOENT, ""},     {path("loop"), ELOOP, ""},  // a link to itself cannot be opened
      {path("list.txt/x"), ENOTDIR, ""},                             // a file used as a folder
  };
  for (const auto& c : cases) {
    const Result<std::string> text = readTextFile(c.path);
    ASSERT_EQ(static_cast<bool>(text), c.reason == 0) << c.path;
    if (text) {
      EXPECT_EQ(*text, c.text) << c.path;
    } else {
      EXPECT_EQ(text.error().kind, ErrorKind::FileNotOpened) << c.path;
      EXPECT_EQ(text.error().path, c.path);
      EXPECT_EQ(text.error().errnoValue, c.reason) << c.path;
    }
  }
  ::close(fds[0]);
}

// Devices that never end: refused at once. Should that break, the child stops
// on its clock or its memory limit instead of the test run hanging.
TEST(HostileDevices, EndlessDevicesAreRefused) {
  for (const char* device : {"/dev/zero", "/dev/full", "/dev/urandom"}) {
    EXPECT_EXIT(
        {
          ::alarm(10);
          rlimit memory;
          memory.rlim_cur = memory.rlim_max = rlim_t{1} << 30;
          ::setrlimit(RLIMIT_AS, &memory);
          std::_Exit(readTextFile(device) ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "")
        << device;
  }
}

// A list typed on a terminal ends at the first end of input (Ctrl-D).
TEST(HostileDevices, TerminalEndsAtTheFirstEndOfInput) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(::write(master, "a 1\n\x04", 5), 5);
  const std::string terminal = "/dev/fd/" + std::to_string(slave);
  EXPECT_EXIT(
      {
        ::alarm(10);
        const Result<std::string> text = readTextFile(terminal);
        std::_Exit(text && *text == "a 1\n" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  ::close(slave);
  ::close(master);
}

TEST(HostileListLines, NameEndsAtTheFirstNulByte) {
  using namespace std::string_literals;
  const struct {
    std::string text;
    std::string name;
    int32_t label;
  } cases[] = {
      {"a.f32\0junk 2\n"s, "a.f32", 2},  // the label is split off the whole line first
      {"a.f32 2\0junk\n"s, "a.f32", 2},  // the last word is "2\0junk": digits first
      {"\0name 1\n"s, "", 1},
      {"a\0\0\0\n"s, "a", 0},
  };
  for (const auto& c : cases) {
    TextCursor cursor = cursorOver(c.text);
    std::string line;
    int32_t label = -1;
    ASSERT_EQ(readListLine(cursor, line, &label), 1);
    EXPECT_EQ(line, c.name);
    EXPECT_EQ(label, c.label);
    cursor = cursorOver(c.text);
    ASSERT_EQ(readListLine(cursor, line, nullptr), 1);
    EXPECT_EQ(line.find('\0'), std::string::npos);
  }
}

TEST_F(HostileInput, NulInANameOpensAndNamesTheFileBeforeIt) {
  const std::string file = write("s.txt", "1 2");
  using namespace std::string_literals;
  const std::string list = file + "\0.x junk 2\n"s;
  DataSet set;
  int32_t vectorLength = 0;
  ASSERT_FALSE(loadClassList(set, store, list, 1, normalizationNone, vectorLength));
  ASSERT_EQ(set.entries.size(), 1u);
  EXPECT_EQ(set.entries[0]->name, file + "_0");
  EXPECT_EQ(set.entries[0]->label, 2);
}

}  // namespace
