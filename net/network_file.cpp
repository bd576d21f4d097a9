#include "net/network_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "data/number_scan.h"
#include "data/text_file.h"
#include "platform/temporary_file.h"

namespace {

// The sizes every caller relies on: an input layer and a layer 1 with neurons,
// exactly one output neuron, no negative size.
bool withinLimits(const Network& network) {
  const std::vector<Layer>& layers = network.layers;
  if (layers.size() < 2) return false;
  for (const Layer& layer : layers) {
    if (layer.neuronCount < 0) return false;
  }
  return layers[0].neuronCount >= 1 && layers[1].neuronCount >= 1 && layers.back().neuronCount == 1;
}

// Writes one input shift or scale followed by after. "%f" would turn a coefficient
// below 0.0001 into a few digits or none (a z-score scale of 1e-7 into 0): those get
// nine significant digits, which read back as the same float; the rest keep "%f".
// The bound is the float 0.0001f, which "%f" writes as 0.000100 and reads back whole:
// no value "%f" wrote reads back below it, so a file saved again keeps its bytes.
bool writeCoefficient(std::FILE* stream, float value, char after) {
  const bool small = value != 0.0f && std::isfinite(value) && std::fabs(value) < 0.0001f;
  return std::fprintf(stream, small ? "%.8e%c" : "%f%c", static_cast<double>(value), after) >= 0;
}

// Returns the permission bits fopen would give a new file: 0666 less the umask.
mode_t newFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Writes straight into an existing file that is no regular file (a device or a
// pipe), which a rename must never replace. A pipe is written without waiting: one
// that no one reads, or that fills up, fails the save instead of hanging the run.
bool writeInPlace(const Network& network, const std::string& path, bool pipe) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | (pipe ? O_NONBLOCK : O_TRUNC));
  if (fd < 0) return false;
  std::FILE* file = ::fdopen(fd, "w");
  if (file == nullptr) {
    ::close(fd);
    return false;
  }
  bool ok = writeNetwork(network, file);
  ok = std::fclose(file) == 0 && ok;
  return ok;
}

enum class Replace { Done, Failed, NoFile };

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Gives the new file on fd the group of the file it replaces (the owner is ours,
// see saveNetwork). Returns false when it may not.
bool keepGroup(int fd, const struct stat* old) {
  struct stat now {};
  if (old == nullptr || (::fstat(fd, &now) == 0 && now.st_gid == old->st_gid)) return true;
  return ::fchown(fd, static_cast<uid_t>(-1), old->st_gid) == 0;
}

// Writes the network to the new file on fd and flushes it to disk; the stream takes
// fd over. Returns the stream, or nullptr (fd closed) when any of it failed.
std::FILE* writeNewFile(const Network& network, int fd, mode_t mode, bool durable) {
  std::FILE* file = ::fdopen(fd, "w");
  if (file == nullptr) {
    ::close(fd);
    return nullptr;
  }
  bool ok = ::fchmod(fd, mode) == 0;
  ok = writeNetwork(network, file) && ok;
  // A failed flush to disk is a lost write; file systems without it are fine.
  if (ok && durable && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) ok = false;
  if (ok) return file;
  std::fclose(file);
  return nullptr;
}

// Replaces target by an unnamed file that gets a name only once it is complete.
// NoFile: no unnamed file here (or it could not keep the group, or be named).
Replace replaceThroughUnnamedFile(const Network& network, const std::string& target, mode_t mode,
                                  const struct stat* old, bool durable) {
  const int fd = createUnnamedFile(folderOf(target), mode);
  if (fd < 0) return Replace::NoFile;
  if (!keepGroup(fd, old)) {
    ::close(fd);
    return Replace::NoFile;
  }
  std::FILE* file = writeNewFile(network, fd, mode, durable);
  if (file == nullptr) return Replace::Failed;
  const bool named = nameUnnamedFile(fd, target);
  std::fclose(file);  // everything is on disk already
  return named ? Replace::Done : Replace::NoFile;
}

// Replaces target by a named temporary file beside it, renamed over it when complete.
// NoFile: no file can be made in the folder (or it could not keep the group).
Replace replaceThroughNamedFile(const Network& network, const std::string& target, mode_t mode, const struct stat* old,
                                bool durable) {
  // Named so that a user who finds one left by a kill -9 can tell whose it is.
  std::string temporary = target + ".vostek-XXXXXX";
  // From its creation on, SIGINT or SIGTERM removes the temporary file.
  const int fd = createTemporaryFile(temporary);
  if (fd < 0) return Replace::NoFile;
  if (!keepGroup(fd, old)) {
    ::close(fd);
    removeTemporaryFile(temporary);
    return Replace::NoFile;
  }
  std::FILE* file = writeNewFile(network, fd, mode, durable);
  bool ok = file != nullptr;
  if (ok) ok = std::fclose(file) == 0;
  if (ok) ok = renameTemporaryFile(temporary, target);
  if (!ok) removeTemporaryFile(temporary);
  return ok ? Replace::Done : Replace::Failed;
}

// Rewrites the regular file target in place with the whole text of the network,
// formatted first; on a failed write its old contents are put back.
bool rewriteInPlace(const Network& network, const std::string& target) {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* stream = ::open_memstream(&text, &size);
  if (stream == nullptr) return false;
  bool ok = writeNetwork(network, stream);
  ok = std::fclose(stream) == 0 && ok;
  if (ok) {
    const int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
    struct stat info {};
    ok = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && rewriteFileInPlace(fd, text, size);
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
  }
  std::free(text);
  return ok;
}

}  // namespace

void loadNetworkText(Network& network, const std::string& text) {
  network = Network{};
  TextCursor cursor = cursorOver(text);

  int32_t layerCount = 0;
  if (!scanInt(cursor, layerCount)) return;
  for (int32_t i = 0; i < layerCount; ++i) {
    int32_t n = 0;
    if (!scanInt(cursor, n)) return;  // the layers read so far stay
    network.layers.push_back(makeLayer(n));
  }
  if (!withinLimits(network)) return;

  // A first code without a second is dropped; the cursor stays after it.
  int32_t inputActivation = 0;
  int32_t otherActivation = 1;
  if (!scanInt(cursor, inputActivation) || !scanInt(cursor, otherActivation)) {
    inputActivation = 0;
    otherActivation = 1;
  }

  // The coefficients are read into the network's own arrays: nothing is
  // allocated beyond what the network holds, and that is checked first.
  connectLayers(network, nullptr, nullptr, inputActivation, otherActivation);
  const size_t inputs = network.shifts.size();
  for (size_t i = 0; i < inputs; ++i) {
    float x = 0.0f;
    float y = 0.0f;
    if (!scanFloatOrNonFinite(cursor, x) || !scanFloatOrNonFinite(cursor, y)) break;
    network.shifts[i] = x;
    network.scales[i] = y;
  }

  size_t read = 0;
  while (read < network.weights.size() && scanFloatOrNonFinite(cursor, network.weights[read])) {
    ++read;
  }
  if (read == network.weights.size()) {
    network.status = networkComplete;
  } else if (read == 0) {
    // A file that stops after the sizes or the coefficients asks for random
    // weights; the caller draws them (only training takes such a network).
    network.status = networkRandomWeights;
  } else {
    // Some weights but not all: a damaged file, never to be replaced by a random network.
    network = Network{};
  }
}

void loadNetwork(Network& network, const std::string& path) {
  std::string text;
  if (!readTextFile(path, text)) {
    network = Network{};
    return;
  }
  loadNetworkText(network, text);
}

bool writeNetwork(const Network& network, std::FILE* stream) {
  const std::vector<Layer>& layers = network.layers;
  if (layers.size() < 2) return false;  // the layout needs the codes of layers 0 and 1

  bool ok = std::fprintf(stream, "%d\n", static_cast<int32_t>(layers.size())) >= 0;
  for (const Layer& layer : layers) ok = std::fprintf(stream, "%d ", layer.neuronCount) >= 0 && ok;
  ok = std::fputs("\n\n", stream) >= 0 && ok;
  ok = std::fprintf(stream, "%d\n%d\n\n", layers[0].activation, layers[1].activation) >= 0 && ok;
  for (size_t i = 0; i < network.shifts.size() && i < network.scales.size(); ++i) {
    ok = writeCoefficient(stream, network.shifts[i], ' ') && ok;
    ok = writeCoefficient(stream, network.scales[i], '\n') && ok;
  }
  ok = std::fputs("\n", stream) >= 0 && ok;
  for (size_t l = 1; l < layers.size(); ++l) {
    const Layer& layer = layers[l];
    const size_t count = static_cast<size_t>(neuronsOf(layer)) * static_cast<size_t>(layer.inputs + 1);
    const float* weights = network.weights.data() + layer.weightOffset;
    for (size_t k = 0; k < count; ++k) {
      ok = std::fprintf(stream, "%f\n", static_cast<double>(weights[k])) >= 0 && ok;
    }
    ok = std::fputs("\n", stream) >= 0 && ok;
  }
  // Buffered text reaches the file only here, and so do most write errors.
  ok = std::fflush(stream) == 0 && ok;
  return ok && !std::ferror(stream);
}

bool saveNetwork(const Network& network, const std::string& path, bool durable) {
  // Writing through a link updates the file it names, as opening it would.
  std::string target = path;
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
      target = resolved;
      std::free(resolved);
    }
  }

  mode_t mode = newFileMode();
  const struct stat* old = nullptr;
  if (::stat(target.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return false;
    // The replace below needs only the folder to be writable; a file the user
    // may not write must stay as it is.
    if (::access(target.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS)) return false;
    if (!S_ISREG(info.st_mode)) return writeInPlace(network, target, S_ISFIFO(info.st_mode));
    // A new file in its place would cut its other links and take our owner.
    if (info.st_nlink > 1 || info.st_uid != ::geteuid()) return rewriteInPlace(network, target);
    mode = info.st_mode & 07777;
    old = &info;
  }

  Replace outcome = replaceThroughUnnamedFile(network, target, mode, old, durable);
  if (outcome == Replace::NoFile) outcome = replaceThroughNamedFile(network, target, mode, old, durable);
  // A folder where no file can be made: the file itself is still writable.
  if (outcome == Replace::NoFile && old != nullptr) return rewriteInPlace(network, target);
  return outcome == Replace::Done;
}
