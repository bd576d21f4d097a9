#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/temporary_file.h"

namespace {

// Notes the system's reason for the step that just failed in reason (EIO when
// the step gave none) and returns false. A replacement tells the reason of the
// last step it tried.
bool failed(int& reason) {
  reason = errno != 0 ? errno : EIO;
  return false;
}

// Writes the contents to stream; false on any error of the writer or the stream.
bool writeAll(const FileWriter& write, std::FILE* stream, int& reason) {
  errno = 0;  // a writer that refuses without a failed call leaves none
  return (write(stream) && !std::ferror(stream)) || failed(reason);
}

// Closes stream; false when the close (the last flush) failed.
bool closeStream(std::FILE* stream, int& reason) { return std::fclose(stream) == 0 || failed(reason); }

// Returns the umask the status file of this process shows, or -1.
int umaskFromStatus() {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[4096];
  size_t size = 0;
  for (ssize_t n; size < sizeof text - 1 && (n = ::read(fd, text + size, sizeof text - 1 - size)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    size += static_cast<size_t>(n);
  }
  ::close(fd);
  text[size] = '\0';
  const char* line = std::strstr(text, "\nUmask:");
  if (line == nullptr) return -1;
  char* end = nullptr;
  const long mask = std::strtol(line + 7, &end, 8);
  if (end == line + 7 || mask < 0 || mask > 0777) return -1;
  return static_cast<int>(mask);
}

// Writes straight into an existing file that is no regular file (a device or a
// pipe), which a rename must never replace. A pipe is written without waiting: one
// that no one reads, or that fills up, fails the save instead of hanging the run.
bool writeInPlace(const FileWriter& write, const std::string& path, bool pipe, int& reason) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | (pipe ? O_NONBLOCK : O_TRUNC));
  if (fd < 0) return failed(reason);
  std::FILE* file = ::fdopen(fd, "w");
  if (file == nullptr) {
    failed(reason);
    ::close(fd);
    return false;
  }
  bool ok = writeAll(write, file, reason);
  ok = closeStream(file, reason) && ok;
  return ok;
}

enum class Replace { Done, Failed, NoFile };

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Gives the new file on fd the group of the file it replaces (the owner is ours,
// see replaceFile). Returns false when it may not.
bool keepGroup(int fd, const struct stat* old, int& reason) {
  struct stat now {};
  if (old == nullptr || (::fstat(fd, &now) == 0 && now.st_gid == old->st_gid)) return true;
  return ::fchown(fd, static_cast<uid_t>(-1), old->st_gid) == 0 || failed(reason);
}

// Writes the contents to the new file on fd and flushes it to disk; the stream takes
// fd over. Returns the stream, or nullptr (fd closed) when any of it failed.
std::FILE* writeNewFile(const FileWriter& write, int fd, mode_t mode, bool durable, int& reason) {
  std::FILE* file = ::fdopen(fd, "w");
  if (file == nullptr) {
    failed(reason);
    ::close(fd);
    return nullptr;
  }
  bool ok = ::fchmod(fd, mode) == 0 || failed(reason);
  ok = writeAll(write, file, reason) && ok;
  // A failed flush to disk is a lost write; file systems without it are fine.
  if (ok && durable && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) ok = failed(reason);
  if (ok) return file;
  std::fclose(file);
  return nullptr;
}

// Replaces target by an unnamed file that gets a name only once it is complete.
// NoFile: no unnamed file here (or it could not keep the group, or be named).
Replace replaceThroughUnnamedFile(const FileWriter& write, const std::string& target, mode_t mode,
                                  const struct stat* old, const ReplaceOptions& options, int& reason) {
  const int fd = createUnnamedFile(folderOf(target), mode);
  if (fd < 0) {
    failed(reason);
    return Replace::NoFile;
  }
  if (!keepGroup(fd, old, reason)) {
    ::close(fd);
    return Replace::NoFile;
  }
  std::FILE* file = writeNewFile(write, fd, mode, options.durable, reason);
  if (file == nullptr) return Replace::Failed;
  if (options.onStep) options.onStep("written");
  const bool named = nameUnnamedFile(fd, target, options.retired, options.onStep) || failed(reason);
  std::fclose(file);  // everything is on disk already
  return named ? Replace::Done : Replace::NoFile;
}

// Replaces target by a named temporary file beside it, renamed over it when complete.
// NoFile: no file can be made in the folder (or it could not keep the group).
Replace replaceThroughNamedFile(const FileWriter& write, const std::string& target, mode_t mode, const struct stat* old,
                                const ReplaceOptions& options, int& reason) {
  // Named so that a user who finds one left by a kill -9 can tell whose it is.
  // From its creation on, SIGINT or SIGTERM removes the temporary file.
  TemporaryFile temporary;
  const int fd = createTemporaryFile(temporary, target, options.onStep);
  if (fd < 0) {
    failed(reason);
    return Replace::NoFile;
  }
  if (!keepGroup(fd, old, reason)) {
    ::close(fd);
    removeTemporaryFile(temporary);
    return Replace::NoFile;
  }
  std::FILE* file = writeNewFile(write, fd, mode, options.durable, reason);
  bool ok = file != nullptr;
  if (ok) ok = closeStream(file, reason);
  if (ok && options.onStep) options.onStep("written");
  if (ok) ok = renameTemporaryFile(temporary, target, options.retired, options.onStep) || failed(reason);
  if (!ok) removeTemporaryFile(temporary);
  return ok ? Replace::Done : Replace::Failed;
}

// Rewrites the regular file target in place with the whole contents, formatted
// first; on a failed write its old contents are put back.
bool rewriteInPlace(const FileWriter& write, const std::string& target, int& reason) {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* stream = ::open_memstream(&text, &size);
  if (stream == nullptr) return failed(reason);
  bool ok = writeAll(write, stream, reason);
  ok = closeStream(stream, reason) && ok;
  if (ok) {
    const int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
    struct stat info {};
    ok = fd >= 0 && ::fstat(fd, &info) == 0;
    if (ok && !S_ISREG(info.st_mode)) {
      errno = EINVAL;  // replaced by another kind of file since the check
      ok = false;
    }
    ok = (ok && rewriteFileInPlace(fd, text, size)) || failed(reason);
    if (fd >= 0) ok = (::close(fd) == 0 || failed(reason)) && ok;
  }
  std::free(text);
  return ok;
}

}  // namespace

mode_t newFileMode() {
  const int mask = umaskFromStatus();
  return static_cast<mode_t>(0666 & ~(mask < 0 ? 022 : mask));
}

namespace {

// replaceFile's steps; false with the reason of the step that failed.
bool replaceTarget(const std::string& path, const FileWriter& write, const ReplaceOptions& options, int& reason) {
  // Writing through a link updates the file it names, as opening it would.
  std::string target = path;
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
      target = resolved;
      std::free(resolved);
    }
  }

  // A file that exists keeps its mode; only a new one asks for the umask (a
  // read of the status file, which a run saving its best network often would
  // otherwise pay on every save).
  mode_t mode = 0;
  const struct stat* old = nullptr;
  if (::stat(target.c_str(), &info) != 0) {
    mode = newFileMode();
  } else {
    if (S_ISDIR(info.st_mode)) {
      reason = EISDIR;
      return false;
    }
    // The replace below needs only the folder to be writable; a file the user
    // may not write must stay as it is.
    if (::access(target.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS)) return failed(reason);
    if (!S_ISREG(info.st_mode)) return writeInPlace(write, target, S_ISFIFO(info.st_mode), reason);
    // A new file in its place would cut its other links and take our owner.
    if (info.st_nlink > 1 || info.st_uid != ::geteuid()) return rewriteInPlace(write, target, reason);
    mode = info.st_mode & 07777;
    old = &info;
  }

  Replace outcome =
      options.unnamedFiles ? replaceThroughUnnamedFile(write, target, mode, old, options, reason) : Replace::NoFile;
  if (outcome == Replace::NoFile) outcome = replaceThroughNamedFile(write, target, mode, old, options, reason);
  // A folder where no file can be made: the file itself is still writable.
  if (outcome == Replace::NoFile && old != nullptr) return rewriteInPlace(write, target, reason);
  return outcome == Replace::Done;
}

}  // namespace

MaybeError replaceFile(const std::string& path, const FileWriter& write, const ReplaceOptions& options) {
  int reason = 0;
  if (replaceTarget(path, write, options, reason)) return std::nullopt;
  Error error = errorAbout(ErrorKind::FileNotWritten, path);
  error.errnoValue = reason != 0 ? reason : EIO;
  return error;
}
