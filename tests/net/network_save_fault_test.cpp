// Saves that meet faults: a pipe no one reads or that fills up fails the save
// instead of hanging; the new file has no name while it is written; and SIGTERM or
// SIGINT in the middle of a save leaves the old file or the new one, complete, and no
// temporary file.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/network_file.h"
#include "platform/atomic_file.h"
#include "platform/signals.h"
#include "platform/temporary_file.h"
#include "support/scratch_dir.h"

namespace {

// A complete network of sizes 2, hidden, 1 with distinct weights.
Network sized(int32_t hidden) {
  std::string text = "3 2 " + std::to_string(hidden) + " 1 0 1 0 1 0 1";
  Network shape;
  loadNetworkText(shape, text);  // weights drawn: only the layout matters here
  shape.status = networkComplete;
  for (size_t i = 0; i < shape.weights.size(); ++i) shape.weights[i] = static_cast<float>(i % 97) / 8;
  return shape;
}

class SaveFaults : public ScratchDir {
 protected:
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Returns what save returned, or false when it was still waiting after ten seconds.
bool savesWithoutWaiting(const Network& network, const std::string& path) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(10);
    ::_exit(saveNetwork(network, path) ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << "the save waited on " << path;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(SaveFaults, PipesNeverMakeTheSaveWait) {
  const std::string fifo = path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // No reader at all.
  EXPECT_FALSE(savesWithoutWaiting(sized(2), fifo));

  // A reader that reads nothing while the network is larger than the pipe holds.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_FALSE(savesWithoutWaiting(sized(20000), fifo));
  ::close(reader);

  // A small network fits the pipe and arrives whole.
  const int second = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(second, 0);
  const Network small = sized(2);
  ASSERT_FALSE(saveNetwork(small, fifo));
  std::string text(65536, '\0');
  const ssize_t got = ::read(second, text.data(), text.size());
  ::close(second);
  ASSERT_GT(got, 0);
  text.resize(static_cast<size_t>(got));
  Network back;
  loadNetworkText(back, text);
  EXPECT_EQ(back.status, 0);
  EXPECT_EQ(back.weights, small.weights);
  EXPECT_EQ(entries(), std::vector<std::string>{"pipe"});
}

// Whether this folder's file system makes unnamed files (O_TMPFILE).
bool hasUnnamedFiles(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The folder as a SIGXFSZ handler sees it: the first write past the file size limit
// raises the signal from inside the save, and the handler lists the folder's names,
// one a line, into a pipe (raw getdents64 on a descriptor opened before).
int listedFolder = -1;
int listingPipe = -1;
volatile sig_atomic_t listed = 0;

extern "C" void listFolderFromInsideTheWrite(int) {
  if (listed) return;
  listed = 1;
  char buffer[8192];
  ::lseek(listedFolder, 0, SEEK_SET);
  for (;;) {
    const long got = ::syscall(SYS_getdents64, listedFolder, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const char* entry = buffer + at;
      unsigned short length = 0;
      std::memcpy(&length, entry + 16, sizeof length);  // d_reclen after d_ino and d_off
      const char* name = entry + 19;                    // after d_type
      if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
        (void)!::write(listingPipe, name, std::strlen(name));
        (void)!::write(listingPipe, "\n", 1);
      }
      at += length;
    }
  }
}

// Saves network over target in a child whose file size limit the save passes, and
// returns the folder's names as the save saw them while writing (sorted). The save
// must fail, as on a full disk.
std::vector<std::string> namesWhileWriting(const Network& network, const std::string& dir, const std::string& target,
                                           bool named) {
  int pipe[2];
  EXPECT_EQ(::pipe(pipe), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe[0]);
    listedFolder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    listingPipe = pipe[1];
    ::signal(SIGXFSZ, listFolderFromInsideTheWrite);
    const rlimit limit{4096, 4096};
    if (listedFolder < 0 || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    const bool saved = !saveNetwork(network, target, ReplaceOptions{true, !named});
    ::_exit(saved ? 1 : listed ? 0 : 3);
  }
  ::close(pipe[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "0: failed while writing; 1: saved; 2: no limit; 3: never passed the limit";
  std::vector<std::string> names;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    names.push_back(text.substr(at, end - at));
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(SaveFaults, TheNewFileHasNoNameWhileItIsWritten) {
  if (!hasUnnamedFiles(dir)) GTEST_SKIP() << "no O_TMPFILE on the file system of " << dir;
  const std::string target = path("net.nn");
  ASSERT_FALSE(saveNetwork(sized(1), target));
  const std::string old = readBytes(target);

  EXPECT_EQ(namesWhileWriting(sized(2000), dir, target, false), std::vector<std::string>{"net.nn"});
  EXPECT_EQ(entries(), std::vector<std::string>{"net.nn"});
  EXPECT_EQ(readBytes(target), old);
}

TEST_F(SaveFaults, WithoutUnnamedFilesTheTemporaryFileSaysWhoseItIs) {
  const std::string target = path("net.nn");
  ASSERT_FALSE(saveNetwork(sized(1), target));
  const std::string old = readBytes(target);

  const std::vector<std::string> names = namesWhileWriting(sized(2000), dir, target, true);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "net.nn");
  EXPECT_EQ(names[1].size(), std::string("net.nn.vostek-XXXXXX").size());
  EXPECT_EQ(names[1].rfind("net.nn.vostek-", 0), 0u) << names[1];
  // Removed after the failed write.
  EXPECT_EQ(entries(), std::vector<std::string>{"net.nn"});
  EXPECT_EQ(readBytes(target), old);
}

// How the save in the signal test below replaces the file.
enum class SaveWay { Unnamed, Named, InPlace };

TEST_F(SaveFaults, SignalDuringASaveLeavesOneCompleteFile) {
  const Network first = sized(1);
  const Network second = sized(30000);  // about 900 kB of text: every save takes a while
  const std::string target = path("net.nn");

  for (SaveWay way : {SaveWay::Unnamed, SaveWay::Named, SaveWay::InPlace}) {
    SCOPED_TRACE(static_cast<int>(way));
    ASSERT_FALSE(saveNetwork(first, target));
    const std::string old = readBytes(target);
    std::vector<std::string> names = {"net.nn"};
    if (way == SaveWay::InPlace) {
      // A second link makes every save rewrite the file itself.
      ASSERT_EQ(::link(target.c_str(), path("other.nn").c_str()), 0);
      names.push_back("other.nn");
    }
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);

    int delay = 5;
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        const rlimit noCore{0, 0};  // SIGQUIT would dump one
        ::setrlimit(RLIMIT_CORE, &noCore);
        installSignalHandlers();  // the handlers the program runs with
        for (;;) static_cast<void>(saveNetwork(second, target, ReplaceOptions{true, way != SaveWay::Named}));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      delay += 7;
      ASSERT_EQ(::kill(pid, signal), 0);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);

      EXPECT_EQ(entries(), names) << "signal " << signal;
      const std::string now = readBytes(target);
      if (now != old) {
        Network back;
        loadNetworkText(back, now);
        EXPECT_EQ(back.status, 0);
        EXPECT_EQ(back.weights.size(), second.weights.size());
      }
      if (way == SaveWay::InPlace) {
        struct stat after {};
        ASSERT_EQ(::stat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_nlink, 2u);
      }
    }
    ::unlink(path("other.nn").c_str());
  }
}

// Saves on several threads at once, each with a named temporary file of its own:
// a signal that ends the process removes every one of them.
TEST_F(SaveFaults, SignalDuringSavesOnSeveralThreadsRemovesEveryTemporaryFile) {
  const Network big = sized(30000);
  const std::vector<std::string> targets = {"a.nn", "b.nn", "c.nn"};
  int delay = 20;
  for (int signal : {SIGTERM, SIGINT}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      installSignalHandlers();
      auto saveForever = [&](const std::string& name) {
        for (;;) static_cast<void>(saveNetwork(big, path(name), ReplaceOptions{false, false}));
      };
      std::thread second(saveForever, targets[1]);
      std::thread third(saveForever, targets[2]);
      saveForever(targets[0]);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    delay += 40;
    ASSERT_EQ(::kill(pid, signal), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
    for (const std::string& name : entries()) {
      EXPECT_TRUE(std::find(targets.begin(), targets.end(), name) != targets.end()) << "left behind: " << name;
    }
  }
}

// A signal that comes while a save on another thread is at any of its steps, and
// the save going one step on while the handler cleans up: no temporary name is left.
// The saving thread stops at its pause-th step and at the one after, each time
// telling the handler through `arrived` and waiting for a byte on `resume`; the
// handler lets it go on as it starts, and again whenever it waits for the save.
int arrived[2];
int resume[2];

void tell(int fd) {
  const char byte = 1;
  while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
  }
}
void await(int fd) {
  char byte = 0;
  while (::read(fd, &byte, 1) < 0 && errno == EINTR) {
  }
}

void letTheSaveGoOn(CleanupMoment moment) {
  static bool resumedAgain = false;
  if (moment == CleanupMoment::starting) {
    tell(resume[1]);
    await(arrived[0]);
  } else if (moment == CleanupMoment::waitingForSave && !resumedAgain) {
    resumedAgain = true;
    tell(resume[1]);
  }
}

// The steps of one save over an existing target, by name.
std::vector<std::string> stepsOfASave(const Network& network, const std::string& target, bool unnamed) {
  std::vector<std::string> steps;
  ReplaceOptions options{false, unnamed};
  options.onStep = [&](const char* step) { steps.push_back(step); };
  EXPECT_FALSE(saveNetwork(network, target, options));
  return steps;
}

TEST_F(SaveFaults, SignalWhileASaveOnAnotherThreadIsAtAnyStepLeavesNoTemporaryFile) {
  const Network first = sized(1);
  const Network second = sized(3);
  const std::string target = path("net.nn");
  for (bool unnamed : {false, true}) {
    if (unnamed && !hasUnnamedFiles(dir)) continue;
    ASSERT_FALSE(saveNetwork(first, target));
    const std::vector<std::string> steps = stepsOfASave(second, target, unnamed);
    ASSERT_FALSE(steps.empty());
    for (size_t pause = 0; pause < steps.size(); ++pause) {
      SCOPED_TRACE((unnamed ? "unnamed, paused at " : "named, paused at ") + steps[pause]);
      ASSERT_FALSE(saveNetwork(first, target));
      ASSERT_EQ(::pipe(arrived), 0);
      ASSERT_EQ(::pipe(resume), 0);
      const pid_t pid = ::fork();
      if (pid == 0) {
        installSignalHandlers();
        setCleanupHook(letTheSaveGoOn);
        ::signal(SIGALRM, SIG_DFL);  // a handler that waited forever would end here
        ::alarm(30);
        std::thread saver([&] {
          sigset_t previous;
          blockAsyncSignals(&previous);  // the signal is the main thread's, as in the program
          size_t seen = 0;
          ReplaceOptions options{false, unnamed};
          options.onStep = [&](const char*) {
            if (seen == pause || seen == pause + 1) {
              tell(arrived[1]);
              await(resume[0]);
            }
            ++seen;
          };
          for (;;) static_cast<void>(saveNetwork(second, target, options));
        });
        await(arrived[0]);
        ::kill(::getpid(), SIGTERM);
        for (;;) ::pause();
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      for (int fd : {arrived[0], arrived[1], resume[0], resume[1]}) ::close(fd);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
      EXPECT_EQ(entries(), std::vector<std::string>{"net.nn"});
      for (const std::string& name : entries()) {
        if (name != "net.nn") ::unlink(path(name).c_str());  // the next step's finding is its own
      }
      Network back;
      loadNetworkText(back, readBytes(target));
      EXPECT_EQ(back.status, 0);
    }
  }
}

// A child that fork made while a thread of its parent was making a temporary file
// has that claim in its copy of the registry: a signal ends the child at once, and
// the parent's file is the parent's.
TEST_F(SaveFaults, AChildForkedDuringASaveEndsBySignalWithoutItsParentsFile) {
  const std::string target = path("net.nn");
  ASSERT_EQ(::pipe(arrived), 0);
  ASSERT_EQ(::pipe(resume), 0);
  const pid_t parent = ::fork();
  if (parent == 0) {
    installSignalHandlers();
    ReplaceOptions options{false, false};
    options.onStep = [](const char* step) {
      if (std::strcmp(step, "claimed") == 0) {
        tell(arrived[1]);
        await(resume[0]);
      }
    };
    std::thread saver([&] { static_cast<void>(saveNetwork(sized(1), target, options)); });
    await(arrived[0]);
    const pid_t child = ::fork();
    if (child == 0) {
      ::signal(SIGALRM, SIG_DFL);  // a child that waited for the claim would end here
      ::alarm(30);
      ::kill(::getpid(), SIGTERM);
      for (;;) ::pause();
    }
    int status = 0;
    const bool ended = ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
    tell(resume[1]);
    saver.join();
    ::_exit(ended ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(parent, &status, 0), parent);
  for (int fd : {arrived[0], arrived[1], resume[0], resume[1]}) ::close(fd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(entries(), std::vector<std::string>{"net.nn"});
}

// A file with a second hard link is rewritten in place: two saves of it at the same
// moment take turns, and this program's reader waits for a rewrite to end, so every
// read finds one whole network and the file ends as one of them.
TEST_F(SaveFaults, SavesOfAHardLinkedFileTakeTurnsAndItsReadersFindWholeFiles) {
  const Network large = sized(3000);
  const Network small = sized(2);
  const std::string target = path("net.nn");
  ASSERT_FALSE(saveNetwork(small, target));
  ASSERT_EQ(::link(target.c_str(), path("other.nn").c_str()), 0);
  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);

  std::atomic<int> writing{2};
  auto saveOften = [&](const Network& network) {
    for (int i = 0; i < 40; ++i) EXPECT_FALSE(saveNetwork(network, target, false));
    writing.fetch_sub(1);
  };
  std::thread first(saveOften, std::cref(large));
  std::thread second(saveOften, std::cref(small));
  int reads = 0;
  int torn = 0;
  do {
    const Result<Network> back = readNetworkFile(target);
    ++reads;
    if (!back || (back->weights != large.weights && back->weights != small.weights)) ++torn;
  } while (writing.load() > 0);
  first.join();
  second.join();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";

  const Result<Network> last = readNetworkFile(target);
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->weights == large.weights || last->weights == small.weights);
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
}

}  // namespace
