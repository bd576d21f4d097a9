// A terminating signal that reaches `vostek train` once its epochs have begun:
// with epochs left the run writes its checkpoint, leaves its network file as it
// was and ends by the signal; at the last epoch or after it (while the run saves
// and reports) nothing is left to go on with, and the run finishes as it would
// have, then ends by the signal. Either way the closing line names a checkpoint
// only when one was written, and what it names goes on to the very files of the
// run that never stopped. The signal is raised from the run's own events, at the
// moment each case names.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/fatal.h"
#include "app/named_commands.h"
#include "platform/signals.h"
#include "support/scratch_dir.h"
#include "training/events.h"

namespace {

namespace fs = std::filesystem;

// Picks the event at which the signal is raised (once).
using Moment = std::function<bool(const TrainingEvent&)>;

struct Ending {
  int signal = 0;   // the signal that ended the run, or 0
  int status = -1;  // else its exit status
};

// The clock every run is seeded from: some seconds' runs have no validation pass
// to report, which the reference run below needs.
constexpr uint32_t frozenSeconds = 1767225600;  // 2026-01-01 00:00:00

const char* const outputs[] = {"net.nn", "maxacur.nn", "macurtrace.txt", "dbgsets.txt", "stdout.txt"};

class NamedTrainSignal : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    write("c1.txt", "a1\n0.9 0.8\na2\n0.7 0.9\na3\n0.8 0.6\na4\n0.95 0.7\na5\n0.6 0.85\na6\n0.75 0.75\n");
    write("c2.txt", "b1\n0.1 0.2\nb2\n0.3 0.1\nb3\n0.2 0.4\nb4\n0.05 0.3\nb5\n0.4 0.15\nb6\n0.25 0.25\n");
    write("val.txt", "v1 1\n0.85 0.8\nv2 2\n0.2 0.3\nv3 1\n0.7 0.65\nv4 2\n0.3 0.35\n");
    write("net.nn", "3\n2 2 1\n0 1\n");  // layer sizes and input coefficients: weights drawn
    // The runs go on from a checkpoint after epoch 1, as a person would.
    fs::create_directory(path("base"));
    copyInputs("base");
    const Ending base = train("base", {"--epochs", "1", "--checkpoint-every", "1", "--checkpoint", "first.checkpoint"});
    ASSERT_EQ(base.status, 0);
    ASSERT_TRUE(fs::exists(path("base/first.checkpoint")));
  }

  void copyInputs(const std::string& folder) const {
    for (const char* name : {"c1.txt", "c2.txt", "val.txt", "net.nn"}) fs::copy_file(path(name), path(folder + "/" + name));
  }

  // A folder of its own with the inputs and the checkpoint after epoch 1.
  std::string folderFor(const std::string& name) const {
    fs::create_directory(path(name));
    copyInputs(name);
    fs::copy_file(path("base/first.checkpoint"), path(name + "/first.checkpoint"));
    return name;
  }

  // Runs `vostek train ARGS` (with the lists and --quiet) in folder, in a child
  // process, raising SIGTERM at the first event at picks.
  Ending train(const std::string& folder, std::vector<std::string> args, const Moment& at = {}) const {
    const std::vector<std::string> common = {"vostek", "train", "--network", "net.nn", "--class1", "c1.txt",
                                             "--class2", "c2.txt", "--validation", "val.txt", "--population", "8",
                                             "--mutation", "3", "--tolerance", "0", "--quiet"};
    args.insert(args.begin(), common.begin(), common.end());
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(path(folder).c_str()) != 0) ::_exit(120);
      ::dup2(::open("/dev/null", O_RDONLY), STDIN_FILENO);
      ::dup2(::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
      ::dup2(::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
      // The handler must hear SIGTERM whatever the test inherited.
      ::signal(SIGTERM, SIG_DFL);
      sigset_t term;
      sigemptyset(&term);
      sigaddset(&term, SIGTERM);
      ::sigprocmask(SIG_UNBLOCK, &term, nullptr);
      installSignalHandlers();
      std::vector<const char*> argv;
      for (const std::string& a : args) argv.push_back(a.c_str());
      bool raised = false;
      const int status =
          runNamedTraining(
              static_cast<int>(argv.size()), argv.data(), ClusterJob(),
              [&](const TrainingEvent& event) {
                if (!raised && at && at(event)) {
                  raised = true;
                  ::raise(SIGTERM);
                }
              },
              [] { return frozenSeconds; });
      ::_exit(finishStandardOutput(status));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Ending ending;
    if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
    if (WIFEXITED(status)) ending.status = WEXITSTATUS(status);
    return ending;
  }

  // The last line of the folder's standard error.
  std::string closingLine(const std::string& folder) const {
    std::string text = readBytes(path(folder + "/stderr.txt"));
    if (!text.empty()) text.pop_back();
    return text.substr(text.rfind('\n') + 1);
  }

  // The run's files and standard output are the reference's (the output after told, what the run printed first).
  void expectOutputsOf(const std::string& folder, const std::string& reference, const std::string& told = "") const {
    for (const char* name : outputs) {
      const std::string wanted = (name == std::string("stdout.txt") ? told : "") + readBytes(path(reference + "/" + name));
      EXPECT_EQ(readBytes(path(folder + "/" + name)), wanted) << folder << ": " << name;
    }
  }
};

Moment epochScored(int32_t epoch) {
  return [epoch](const TrainingEvent& event) {
    const auto* e = std::get_if<EpochScored>(&event);
    return e != nullptr && e->epoch == epoch;
  };
}

template <typename Event>
Moment first() {
  return [](const TrainingEvent& event) { return std::holds_alternative<Event>(event); };
}

TEST_F(NamedTrainSignal, EndsWithTheFilesItSaysItKeeps) {
  const std::vector<std::string> goOn = {"--epochs", "20", "--resume", "first.checkpoint"};
  const std::string reference = folderFor("reference");
  ASSERT_EQ(train(reference, goOn).status, 0);
  ASSERT_NE(readBytes(path("reference/net.nn")), readBytes(path("net.nn")));
  ASSERT_NE(readBytes(path("reference/stdout.txt")).find("classification results: maxacur.nn"), std::string::npos);

  // With epochs left: the checkpoint, the network file as it was, and the checkpoint goes on.
  const std::string stopped = folderFor("stopped");
  EXPECT_EQ(train(stopped, goOn, epochScored(10)).signal, SIGTERM);
  EXPECT_EQ(readBytes(path("stopped/net.nn")), readBytes(path("net.nn")));
  EXPECT_EQ(closingLine(stopped), "vostek train: stopped by signal 15; go on with --resume net.nn.checkpoint");
  ASSERT_EQ(train(stopped, {"--epochs", "20", "--resume", "net.nn.checkpoint"}).status, 0);
  expectOutputsOf(stopped, reference);

  // A checkpoint that cannot be written is not named.
  const std::string unwritten = folderFor("unwritten");
  std::vector<std::string> nowhere = goOn;
  nowhere.insert(nowhere.end(), {"--checkpoint", "missing/net.checkpoint"});
  EXPECT_EQ(train(unwritten, nowhere, epochScored(10)).signal, SIGTERM);
  EXPECT_EQ(readBytes(path("unwritten/net.nn")), readBytes(path("net.nn")));
  EXPECT_EQ(closingLine(unwritten), "vostek train: stopped by signal 15; no checkpoint was written to go on with");

  // In the last epoch (a stop, as q there makes one), between the epochs and the
  // save, and after the save: the run's files and reports are the reference's, and
  // no checkpoint is named.
  const struct {
    const char* name;
    Moment at;
    const char* told;
  } late[] = {{"last_epoch", epochScored(20), "training stoped.\n"},
              {"after_epochs", first<TrainingTimed>(), ""},
              {"reporting", first<ReportStarted>(), ""}};
  for (const auto& c : late) {
    const std::string folder = folderFor(c.name);
    EXPECT_EQ(train(folder, goOn, c.at).signal, SIGTERM) << c.name;
    expectOutputsOf(folder, reference, c.told);
    EXPECT_EQ(closingLine(folder), "vostek train: stopped by signal 15 after the last epoch, the run finished first")
        << c.name;
  }
  EXPECT_FALSE(fs::exists(path("after_epochs/net.nn.checkpoint")));
}

}  // namespace
