#include "net/network_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "data/normalization.h"
#include "net/normalize_dataset.h"
#include "platform/memory.h"
#include "support/float_bits.h"
#include "support/scratch_dir.h"

namespace {

const std::string nineWeights = "0.125 -0.5 0.75\n1 2 3\n-4 5.5 -6.25\n";

Network loaded(const std::string& text) {
  Network network;
  loadNetworkText(network, text);
  return network;
}

// Runs body in a child process (as an unprivileged user when dropPrivileges and
// the tests run as root) and returns its exit status.
int inChild(const std::function<int()>& body, bool dropPrivileges = false) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (dropPrivileges && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(99);
    }
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Some weights but not all: a damaged file, refused rather than trained or
// classified with random weights.
TEST(NetworkFile, SomeWeightsButNotAllAreRefused) {
  const std::string head = "3 2 2 1 1 1 -0.25 2 0 1 ";
  const std::vector<std::string> damaged = {
      head + "0.125 -0.5 0.75 1 2 3 -4 5.5",  // the last weight missing
      head + "0.125",                         // only the first
      head + "0.125 -0.5 0.75 1 x 3 -4 5.5 -6.25",
      head + "0.125 -0.5 0.75 1 Nan 3 -4 5.5 -6.25",
  };
  for (const std::string& text : damaged) {
    const Network network = loaded(text);
    EXPECT_EQ(network.status, -1) << text;
    EXPECT_TRUE(network.weights.empty()) << text;
    EXPECT_TRUE(network.layers.empty()) << text;
  }
  // No weight at all still asks for random ones.
  for (const std::string& text : {head, head + "x 0.125"}) {
    const Network network = loaded(text);
    EXPECT_EQ(network.status, 1) << text;
    EXPECT_EQ(network.weights.size(), 9u) << text;
  }
}

TEST(NetworkFile, ReadsTokensWhereverTheyStand) {
  struct Case {
    std::string text;
    int32_t status;
    int32_t inputActivation, otherActivation;
    std::vector<float> shifts, scales;
  };
  const std::vector<Case> cases = {
      {"3\n2 2 1 \n\n1\n1\n\n-0.25 2\n0 1\n\n" + nineWeights, 0, 1, 1, {-0.25f, 0}, {2, 1}},
      {"3 2 2 1 0 1 0.5 2 0.25 4 " + nineWeights + " 7 junk", 0, 0, 1, {0.5f, 0.25f}, {2, 4}},
      // Only the first pair: the second input gets 0 and 1.
      {"3 2 2 1 1 1 -0.25 2", 1, 1, 1, {-0.25f, 0}, {2, 1}},
      {"3 2 2 1 1 1 -0.25 2 0.75", 1, 1, 1, {-0.25f, 0}, {2, 1}},
      // Codes missing: "%d %d" takes the 0 before the point and stops there, so the
      // pairs start at ".000000" and the tokens after it are read one out of step.
      {"3 2 2 1 0.000000 1.000000 0.500000 2.000000 " + nineWeights, 0, 0, 1, {0, 0.5f}, {1, 2}},
      {"3 2 2 1 -0.250000 2.000000 0.5 3 " + nineWeights, 0, 0, 1, {0.25f, 0.5f}, {2, 3}},
      // A first code without a second is dropped; the pairs follow it.
      {"3 2 2 1 1 .5 2 0.25 4 " + nineWeights, 0, 0, 1, {0.5f, 0.25f}, {2, 4}},
  };
  for (const Case& c : cases) {
    const Network network = loaded(c.text);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(network.status, c.status);
    ASSERT_EQ(network.layers.size(), 3u);
    EXPECT_EQ(network.layers[0].activation, c.inputActivation);
    EXPECT_EQ(network.layers[1].activation, c.otherActivation);
    EXPECT_EQ(network.layers[2].activation, c.otherActivation);
    EXPECT_EQ(network.shifts, c.shifts);
    EXPECT_EQ(network.scales, c.scales);
    if (c.status == 0) {
      EXPECT_EQ(network.weights, (std::vector<float>{0.125f, -0.5f, 0.75f, 1, 2, 3, -4, 5.5f, -6.25f}));
    }
  }
}

// Returns a "Vm...:" figure of this process in bytes (0 when unknown).
uint64_t processFigure(const char* name) {
  std::ifstream in("/proc/self/status");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return procKilobytes(text, name).value_or(0);
}

TEST(NetworkFile, SizesBeyondWhatTheProcessCanGetFailBeforeAllocating) {
  // 50,000,000 inputs need 600 MB; under an address-space limit of 256 MB more than
  // the process holds, the reader refuses them without allocating any of it first.
  const int status = inChild([] {
    const uint64_t before = processFigure("VmSize");
    const uint64_t peak = std::max(processFigure("VmPeak"), before + (uint64_t{16} << 20));
    const rlim_t limit = static_cast<rlim_t>(before + (uint64_t{256} << 20));
    const struct rlimit bound {limit, limit};
    if (::setrlimit(RLIMIT_AS, &bound) != 0) return 2;
    try {
      loaded("2\n50000000 1\n");
    } catch (const std::bad_alloc&) {
      return processFigure("VmPeak") <= peak ? 0 : 3;
    }
    return 1;
  });
  EXPECT_EQ(status, 0) << "1: loaded, 3: allocated before it failed";
}

// What "%f" writes for values that are not finite reads back as those values,
// wherever a real stands: input shift, input scale or weight.
TEST(NetworkFile, NonFiniteWordsReadAsTheValuesTheyName) {
  const uint32_t positiveNaN = 0x7fc00000u;
  const uint32_t negativeNaN = 0xffc00000u;
  const struct {
    const char* word;
    uint32_t bits;
  } cases[] = {
      {"inf", 0x7f800000u}, {"+inf", 0x7f800000u}, {"-inf", 0xff800000u},
      {"nan", positiveNaN}, {"+nan", positiveNaN}, {"-nan", negativeNaN},
  };
  for (const auto& c : cases) {
    const std::string w = c.word;
    const Network network = loaded("2 1 1 0 1 " + w + " " + w + " " + w + " 0.5");
    SCOPED_TRACE(w);
    ASSERT_EQ(network.status, 0);
    EXPECT_EQ(bitsOf(network.shifts[0]), c.bits);
    EXPECT_EQ(bitsOf(network.scales[0]), c.bits);
    EXPECT_EQ(bitsOf(network.weights[0]), c.bits);
    EXPECT_EQ(network.weights[1], 0.5f);
  }
}

TEST(NetworkFile, UnusableFilesGiveMinusOne) {
  const std::vector<std::string> texts = {"", "abc", "3 2 2", "3 2 x 1",
                                          // Limits: at least 2 layers, neurons in the input layer and in layer 1,
                                          // exactly one output neuron, no negative size.
                                          "1 1", "0", "-3 2 2 1", "2 0 1", "3 2 0 1", "2 2 2", "2 2 0", "3 2 2 2",
                                          "2 -1 1", "3 2 -2 1", "4 2 2 -1 1", "2 2 -1"};
  for (const std::string& text : texts) {
    EXPECT_EQ(loaded(text + " 0 1 0 1 0 1 1 1 1 1 1 1 1 1 1").status, -1) << text;
    EXPECT_TRUE(loaded(text).weights.empty()) << text;
  }
  // Hidden layers after layer 1 may be empty.
  EXPECT_EQ(loaded("4 2 3 0 1").status, 1);
}

class NetworkFiles : public ScratchDir {
 protected:
  // Sizes 2 2 1, codes 0 and 1, weights 0.125 * (k + 1).
  static Network example() {
    Network network = loaded("3 2 2 1 0 1 -0.25 2 0 1 " + nineWeights);
    EXPECT_EQ(network.status, 0);
    for (size_t k = 0; k < network.weights.size(); ++k) {
      network.weights[k] = 0.125f * static_cast<float>(k + 1);
    }
    return network;
  }

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
};

// A file that cannot be read says why; one that reads but is no network has no errno.
TEST_F(NetworkFiles, MissingPathFolderOrBadTextIsAnError) {
  const struct {
    std::string path;
    int errnoValue;
  } failures[] = {{path("absent.nn"), ENOENT}, {dir, EISDIR}, {write("one.nn", "1 5"), 0}};
  for (const auto& f : failures) {
    const Result<Network> network = readNetworkFile(f.path);
    ASSERT_FALSE(network) << f.path;
    EXPECT_EQ(network.error().kind, ErrorKind::NetworkNotLoaded) << f.path;
    EXPECT_EQ(network.error().path, f.path);
    EXPECT_EQ(network.error().errnoValue, f.errnoValue) << f.path;
  }
  const Result<Network> network = readNetworkFile(write("net.nn", "2 1 1 0 1 0 1 0.5 2"));
  ASSERT_TRUE(network);
  EXPECT_EQ(network->status, 0);
}

TEST_F(NetworkFiles, SaveWritesTheTwentyLineLayout) {
  ASSERT_TRUE(saveNetwork(example(), path("net.nn")));
  const std::string text = readBytes(path("net.nn"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 20);
  EXPECT_EQ(text,
            "3\n2 2 1 \n\n0\n1\n\n-0.250000 2.000000\n0.000000 1.000000\n\n"
            "0.125000\n0.250000\n0.375000\n0.500000\n0.625000\n0.750000\n\n"
            "0.875000\n1.000000\n1.125000\n\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"net.nn"});
}

// Returns what writeNetwork writes for network.
std::string textOf(const Network& network) {
  char* buffer = nullptr;
  size_t length = 0;
  std::FILE* stream = ::open_memstream(&buffer, &length);
  EXPECT_TRUE(writeNetwork(network, stream));
  std::fclose(stream);
  const std::string text(buffer, length);
  std::free(buffer);
  return text;
}

// Returns the line of input coefficients the writer makes for shift and scale.
std::string coefficientLine(float shift, float scale) {
  Network network = loaded("2 1 1 0 1 0 1 0.5 0.25");
  network.shifts = {shift};
  network.scales = {scale};
  const std::string text = textOf(network);
  // Sizes, codes, then the one line of the pair.
  const size_t start = text.find("\n\n", text.find("\n\n") + 2) + 2;
  return text.substr(start, text.find('\n', start) - start);
}

TEST(NetworkFile, SmallCoefficientsGetNineSignificantDigits) {
  const float positiveNaN = fromBits(0x7fc00000u);
  const float negativeNaN = fromBits(0xffc00000u);
  const struct {
    float value;
    const char* written;
    float readBack;
  } cases[] = {
      {1e-7f, "1.00000001e-07", 1e-7f},
      {-3.5e-5f, "-3.50000009e-05", -3.5e-5f},
      {-9.99e-5f, "-9.98999967e-05", -9.99e-5f},
      {std::nextafter(0.0001f, 0.0f), "9.99999902e-05", std::nextafter(0.0001f, 0.0f)},
      {1.17549435e-38f, "1.17549435e-38", 1.17549435e-38f},
      {1.4e-45f, "1.40129846e-45", 1.4e-45f},  // the smallest subnormal
      // Everything else as "%f" writes it.
      {0.0001f, "0.000100", 0.0001f},  // reads back whole: a file saved again keeps its bytes
      {0.00010001f, "0.000100", 0.0001f},
      {0.0f, "0.000000", 0.0f},
      {-0.0f, "-0.000000", -0.0f},
      {0.5f, "0.500000", 0.5f},
      {-1000000.0f, "-1000000.000000", -1000000.0f},
      {12345.678f, "12345.677734", 12345.677734f},
      {INFINITY, "inf", INFINITY},
      {-INFINITY, "-inf", -INFINITY},
      {positiveNaN, "nan", positiveNaN},
      {negativeNaN, "-nan", negativeNaN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    const std::string w = c.written;
    EXPECT_EQ(coefficientLine(c.value, 1.0f), w + " 1.000000");
    EXPECT_EQ(coefficientLine(0.0f, c.value), "0.000000 " + w);
    const Network back = loaded("2 1 1 0 1 " + w + " " + w + " 0 0");
    ASSERT_EQ(back.status, 0);
    EXPECT_EQ(bitsOf(back.shifts[0]), bitsOf(c.readBack));
    EXPECT_EQ(bitsOf(back.scales[0]), bitsOf(c.readBack));
  }
}

TEST_F(NetworkFiles, SaveThenLoadRoundsToSixDecimals) {
  Network network = example();
  network.layers[0].activation = 1;
  network.shifts = {-3.1415927f, 0.0000004f};
  network.scales = {1e-7f, 12345.678f};
  network.weights = {0.0000004f, 250.5f, -0.0000001f, 0.1234567f, -2.5f, 0.9999996f, -0.0000006f, 1.0f / 3.0f, 7.0f};
  ASSERT_TRUE(saveNetwork(network, path("net.nn")));
  const std::string text = readBytes(path("net.nn"));
  EXPECT_NE(text.find("\n250.500000\n-0.000000\n"), std::string::npos);

  const Result<Network> read = readNetworkFile(path("net.nn"));
  ASSERT_TRUE(read);
  const Network& back = *read;
  EXPECT_EQ(back.status, 0);
  EXPECT_EQ(back.layers.size(), 3u);
  for (size_t l = 0; l < 3; ++l) {
    EXPECT_EQ(back.layers[l].neuronCount, network.layers[l].neuronCount);
  }
  EXPECT_EQ(back.layers[0].activation, 1);
  EXPECT_EQ(back.layers[1].activation, 1);
  // Coefficients below 0.0001 keep their value; the others are rounded as "%f" writes them.
  EXPECT_EQ(back.shifts, (std::vector<float>{-3.141593f, 0.0000004f}));
  EXPECT_EQ(back.scales, (std::vector<float>{1e-7f, 12345.677734f}));
  EXPECT_EQ(back.weights,
            (std::vector<float>{0.0f, 250.5f, -0.0f, 0.123457f, -2.5f, 1.0f, -0.000001f, 0.333333f, 7.0f}));
  EXPECT_TRUE(std::signbit(back.weights[2]));
}

TEST_F(NetworkFiles, ZScoreCoefficientsSurviveSaveAndReload) {
  // Values near 1e6 spread over some 1e7: the scale 1/sd lies near 1e-7, which
  // six decimals would write as 0.
  std::vector<std::vector<float>> rows = {{1e6f, 2.5f}, {2.3e7f, 3.5f}, {-4e6f, 1.25f}};
  std::vector<Sample> samples(rows.size());
  DataSet set;
  for (size_t i = 0; i < rows.size(); ++i) {
    samples[i].data = rows[i].data();
    samples[i].length = 2;
    samples[i].label = 1;
    set.entries.push_back(&samples[i]);
  }
  Network network = example();
  normalizeDataSet(set, 2, normalizationZScore, network);
  ASSERT_GT(network.scales[0], 1e-8f);
  ASSERT_LT(network.scales[0], 1e-6f);

  ASSERT_TRUE(saveNetwork(network, path("net.nn")));
  const Result<Network> read = readNetworkFile(path("net.nn"));
  ASSERT_TRUE(read);
  const Network& back = *read;
  ASSERT_EQ(back.status, 0);
  EXPECT_EQ(bitsOf(back.shifts[0]), bitsOf(network.shifts[0]));
  EXPECT_EQ(bitsOf(back.scales[0]), bitsOf(network.scales[0]));
  // Component 1's scale (near 0.8) is written with six decimals, as ever.
  EXPECT_EQ(back.scales[1], std::strtof(std::to_string(network.scales[1]).c_str(), nullptr));
}

TEST_F(NetworkFiles, FailedSavesLeaveTheOldFile) {
  const std::string old = write("net.nn", "old contents\n");
  EXPECT_FALSE(saveNetwork(example(), path("missing/net.nn")));
  EXPECT_FALSE(saveNetwork(example(), dir));

  // A file system that fills up: the size limit makes every write past 16 bytes fail.
  EXPECT_EQ(inChild([&] {
              ::signal(SIGXFSZ, SIG_IGN);
              const rlimit limit{16, 16};
              if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
              return saveNetwork(example(), old) ? 1 : 0;
            }),
            0);
  EXPECT_EQ(readBytes(old), "old contents\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"net.nn"});

  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  EXPECT_FALSE(writeNetwork(example(), full));
  std::fclose(full);
  EXPECT_FALSE(saveNetwork(example(), "/dev/full"));
}

TEST_F(NetworkFiles, ReadOnlyTargetIsRefused) {
  const std::string target = write("net.nn", "read only\n");
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  // The folder stays writable, so only the check keeps the file from being replaced.
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  EXPECT_EQ(inChild([&] { return saveNetwork(example(), target) ? 1 : 0; }, true), 0);
  EXPECT_EQ(readBytes(target), "read only\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"net.nn"});
}

struct FileIdentity {
  ino_t inode;
  nlink_t links;
  uid_t owner;
  gid_t group;
  mode_t mode;
};

FileIdentity identityOf(const std::string& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
  return {info.st_ino, info.st_nlink, info.st_uid, info.st_gid, info.st_mode & 07777};
}

// Files a rename would harm are rewritten where they are: the same inode keeps its
// other links, owner, group and permissions, and holds exactly the new text.
TEST_F(NetworkFiles, HardLinkedFileIsRewrittenInPlace) {
  const std::string target = write("net.nn", std::string(5000, 'x'));  // longer than the new text
  ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
  ASSERT_EQ(::link(target.c_str(), path("other.nn").c_str()), 0);
  const FileIdentity before = identityOf(target);
  ASSERT_TRUE(saveNetwork(example(), target));
  const FileIdentity after = identityOf(target);
  EXPECT_EQ(after.inode, before.inode);
  EXPECT_EQ(after.links, 2u);
  EXPECT_EQ(after.mode, 0604u);
  EXPECT_EQ(readBytes(target), textOf(example()));
  EXPECT_EQ(readBytes(path("other.nn")), textOf(example()));
}

TEST_F(NetworkFiles, FileOfAnotherOwnerKeepsItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file another owner";
  const std::string target = write("net.nn", "old\n");
  ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
  const FileIdentity before = identityOf(target);
  ASSERT_TRUE(saveNetwork(example(), target));
  const FileIdentity after = identityOf(target);
  EXPECT_EQ(after.inode, before.inode);
  EXPECT_EQ(after.owner, 65534u);
  EXPECT_EQ(after.group, 65534u);
  EXPECT_EQ(readBytes(target), textOf(example()));

  // Our own file of another group is replaced, and the new file takes that group.
  const std::string grouped = write("grouped.nn", "old\n");
  ASSERT_EQ(::chown(grouped.c_str(), 0, 65534), 0);
  ASSERT_TRUE(saveNetwork(example(), grouped));
  EXPECT_EQ(identityOf(grouped).group, 65534u);
  EXPECT_EQ(identityOf(grouped).owner, 0u);
}

TEST_F(NetworkFiles, WritableFileInAFolderWithoutRoomForATemporaryFile) {
  const std::string target = write("net.nn", "old\n");
  ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
  // An unprivileged user may neither create nor rename in it, but may enter it.
  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
  const FileIdentity before = identityOf(target);
  EXPECT_EQ(inChild([&] { return saveNetwork(example(), target) ? 0 : 1; }, true), 0);
  EXPECT_EQ(identityOf(target).inode, before.inode);
  EXPECT_EQ(readBytes(target), textOf(example()));
  // Read-only files are still refused, there as anywhere.
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  EXPECT_EQ(inChild([&] { return saveNetwork(example(), target) ? 1 : 0; }, true), 0);
  EXPECT_EQ(readBytes(target), textOf(example()));
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  EXPECT_EQ(entries(), std::vector<std::string>{"net.nn"});
}

TEST_F(NetworkFiles, FailedRewriteInPlacePutsTheOldContentsBack) {
  const std::string oldText = "3\n2 2 1 \n\n0\n1\n\nnot quite a network, but what the user had\n";
  const std::string target = write("net.nn", oldText);
  ASSERT_EQ(::link(target.c_str(), path("other.nn").c_str()), 0);
  Network large = example();
  large.weights.assign(large.weights.size(), 1234567.0f);
  ASSERT_GT(textOf(large).size(), 128u);
  ASSERT_LT(oldText.size(), 128u);
  const FileIdentity before = identityOf(target);
  // The size limit lets the first 128 bytes of the new text through, then fails.
  EXPECT_EQ(inChild([&] {
              ::signal(SIGXFSZ, SIG_IGN);
              const rlimit limit{128, 128};
              if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
              return saveNetwork(large, target) ? 1 : 0;
            }),
            0);
  EXPECT_EQ(readBytes(target), oldText);
  EXPECT_EQ(identityOf(target).inode, before.inode);
  EXPECT_EQ(identityOf(target).links, 2u);
}

TEST_F(NetworkFiles, ReplacingKeepsPermissionsAndFollowsLinks) {
  const std::string target = write("net.nn", "old\n");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ASSERT_EQ(::symlink("net.nn", path("link.nn").c_str()), 0);
  ASSERT_TRUE(saveNetwork(example(), path("link.nn")));
  struct stat info {};
  ASSERT_EQ(::lstat(path("link.nn").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(readBytes(target).substr(0, 9), "3\n2 2 1 \n");

  const mode_t mask = ::umask(022);
  ASSERT_TRUE(saveNetwork(example(), path("new.nn")));
  ::umask(mask);
  ASSERT_EQ(::stat(path("new.nn").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

}  // namespace
