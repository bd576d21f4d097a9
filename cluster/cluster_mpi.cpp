// The job over MPI. Only the main thread calls MPI (the worker threads score).
// Every wait for another rank is a request polled with short sleeps, so that a
// waiting rank leaves its core to others and can tell when a rank stopped.
#include <fcntl.h>
#include <mpi.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <list>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "cluster/cluster.h"
#include "cluster/launcher.h"
#include "cluster/watchdog.h"
#include "data/sample_file.h"
#include "data/text_file.h"
#include "platform/clock.h"
#include "platform/signals.h"
#include "platform/standard_output.h"
#include "platform/worker_pool.h"

struct ClusterLink {
  Watchdog watchdog;
  int round = 0;              // of the questions "do you still answer?"
  std::list<int> sentRounds;  // what the questions in flight carry (MPI reads them later)
};

namespace {

constexpr int tallyTag = 11;
constexpr int questionTag = 12;
constexpr int answerTag = 13;
constexpr int chainTag = 14;

extern "C" void endAtExit() {
  int initialized = 0;
  int finalized = 0;
  MPI_Initialized(&initialized);
  MPI_Finalized(&finalized);
  // The process ends before it left the job with the others (a fatal error of
  // its own): they may be waiting for it, so the whole job ends.
  if (initialized && !finalized) MPI_Abort(MPI_COMM_WORLD, 1);
}

// Answers every question waiting for this rank, at once.
void answerQuestions() {
  for (;;) {
    int waiting = 0;
    MPI_Status status;
    MPI_Iprobe(MPI_ANY_SOURCE, questionTag, MPI_COMM_WORLD, &waiting, &status);
    if (!waiting) return;
    int round = 0;
    MPI_Recv(&round, 1, MPI_INT, status.MPI_SOURCE, questionTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    MPI_Send(&round, 1, MPI_INT, status.MPI_SOURCE, answerTag, MPI_COMM_WORLD);
  }
}

// Asks every other rank whether it still answers; the answers come in later.
void askEveryRank(const ClusterJob& job, ClusterLink& link) {
  link.sentRounds.push_back(++link.round);
  for (int r = 0; r < job.ranks; ++r) {
    if (r == job.rank) continue;
    MPI_Request request;
    MPI_Isend(&link.sentRounds.back(), 1, MPI_INT, r, questionTag, MPI_COMM_WORLD, &request);
    MPI_Request_free(&request);  // a stopped rank never takes it; nobody waits for that
  }
}

// Takes the answers that came in, marking those of this round.
void collectAnswers(const ClusterLink& link, std::vector<char>& answered) {
  for (;;) {
    int waiting = 0;
    MPI_Status status;
    MPI_Iprobe(MPI_ANY_SOURCE, answerTag, MPI_COMM_WORLD, &waiting, &status);
    if (!waiting) return;
    int round = 0;
    MPI_Recv(&round, 1, MPI_INT, status.MPI_SOURCE, answerTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    if (round == link.round) answered[static_cast<size_t>(status.MPI_SOURCE)] = 1;
  }
}

[[noreturn]] void endStoppedJob(const ClusterJob& job, int stopped) {
  // It may come while an epoch's line waits for its end.
  startStandardOutputLine();
  Error error = errorOf(ErrorKind::RankStoppedAnswering);
  error.rank = stopped;
  if (job.wording != nullptr) writeStandardOutput(job.wording(error));
  flushStandardOutput();
  MPI_Abort(MPI_COMM_WORLD, 1);
  std::_Exit(1);
}

// Spins a little (the answer of a rank in step comes within microseconds), then
// sleeps ever longer, up to a millisecond.
void pause(int tries) {
  if (tries < 2000) return;
  if (tries < 2100) {
    sched_yield();
    return;
  }
  const long shift = std::min(tries - 2100, 5);
  const struct timespec nap = {0, 31250L << shift};
  nanosleep(&nap, nullptr);
}

// Waits until request completes. A wait that lasts far beyond the job's pace
// asks every rank whether it still answers; when one does not, the lowest rank
// that does says which one stopped and ends the job.
void waitFor(const ClusterJob& job, MPI_Request& request) {
  ClusterLink& link = *job.link;
  Watchdog& watchdog = link.watchdog;
  int64_t began = tickMilliseconds();
  startWaiting(watchdog, began);
  int64_t asked = -1;
  std::vector<char> answered;
  for (int tries = 0;; ++tries) {
    int done = 0;
    MPI_Test(&request, &done, MPI_STATUS_IGNORE);
    if (done) break;
    answerQuestions();
    if (tries < 2000) continue;
    const int64_t now = tickMilliseconds();
    if (asked < 0 && now - began > patienceMs(watchdog)) {
      asked = now;
      answered.assign(static_cast<size_t>(job.ranks), 0);
      answered[static_cast<size_t>(job.rank)] = 1;
      askEveryRank(job, link);
    }
    if (asked >= 0) {
      collectAnswers(link, answered);
      const Verdict verdict = judgeAnswers(answered);
      if (verdict.stopped < 0) {
        // Every rank answers: one is slow, not stopped. Wait on as patiently.
        asked = -1;
        began = now;
      } else if (now - asked > graceMs(watchdog)) {
        // The speaker ends the job; should it not, any rank does a while later.
        if (verdict.speaker == job.rank || now - asked > 3 * graceMs(watchdog)) endStoppedJob(job, verdict.stopped);
      }
    }
    pause(tries);
  }
  stopWaiting(watchdog, tickMilliseconds());
}

void broadcast(const ClusterJob& job, void* data, int count, MPI_Datatype type, int root) {
  if (count == 0) return;
  MPI_Request request;
  MPI_Ibcast(data, count, type, root, MPI_COMM_WORLD, &request);
  waitFor(job, request);
}

// Every rank gets root's text.
std::string broadcastText(const ClusterJob& job, const std::string& text, int root) {
  int length = static_cast<int>(text.size());
  broadcast(job, &length, 1, MPI_INT, root);
  std::string received = text;
  received.resize(static_cast<size_t>(length));
  broadcast(job, received.data(), length, MPI_CHAR, root);
  return received;
}

// The lowest rank for which failed holds, or ranks when none.
int lowestFailing(const ClusterJob& job, bool failed) {
  int mine = failed ? job.rank : job.ranks;
  int lowest = job.ranks;
  MPI_Request request;
  MPI_Iallreduce(&mine, &lowest, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD, &request);
  waitFor(job, request);
  return lowest;
}

void broadcastFloats(const ClusterJob& job, std::vector<float>& values) {
  broadcast(job, values.data(), static_cast<int>(values.size()), MPI_FLOAT, 0);
}

// Every rank gets root's error (what the others pass in is not used).
Error broadcastError(const ClusterJob& job, const MaybeError& local, int root) {
  Error error = local.value_or(Error());
  int64_t values[] = {static_cast<int64_t>(error.kind),
                      error.found,
                      error.wanted,
                      error.errnoValue,
                      error.rank,
                      error.ranks,
                      error.launcherRank,
                      error.launcherRanks,
                      error.stoppedRank,
                      static_cast<int64_t>(error.difference)};
  broadcast(job, values, static_cast<int>(std::size(values)), MPI_INT64_T, root);
  error.kind = static_cast<ErrorKind>(values[0]);
  error.found = values[1];
  error.wanted = values[2];
  error.errnoValue = static_cast<int>(values[3]);
  error.rank = static_cast<int32_t>(values[4]);
  error.ranks = static_cast<int32_t>(values[5]);
  error.launcherRank = static_cast<int32_t>(values[6]);
  error.launcherRanks = static_cast<int32_t>(values[7]);
  error.stoppedRank = static_cast<int32_t>(values[8]);
  error.difference = static_cast<JobDifference>(values[9]);
  for (std::string* text : {&error.path, &error.otherPath}) *text = broadcastText(job, *text, root);
  return error;
}

// What differs between a rank and rank 0: found the rank's, wanted rank 0's.
struct Difference {
  JobDifference what = JobDifference::none;
  int64_t found = 0;
  int64_t wanted = 0;
  std::string path{};  // the file concerned, if any
};

// Ends with the lowest rank's difference from rank 0 (none for a rank that has
// none) as an error of kind, or with none.
MaybeError agreeOnDifference(const ClusterJob& job, const Difference& difference, ErrorKind kind) {
  const int lowest = lowestFailing(job, difference.what != JobDifference::none);
  if (lowest == job.ranks) return std::nullopt;
  Error mine = errorOf(kind);
  mine.difference = difference.what;
  mine.found = difference.found;
  mine.wanted = difference.wanted;
  mine.path = difference.path;
  Error agreed = broadcastError(job, mine, lowest);
  agreed.rank = lowest;
  return agreed;
}

// A hash of bytes, four words side by side (it runs at the speed of memory).
struct BytesHash {
  uint64_t lanes[4] = {0x243f6a8885a308d3u, 0x13198a2e03707344u, 0xa4093822299f31d0u, 0x082efa98ec4e6c89u};
};

uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v;
  h *= 0x9fb21c651e98df25u;
  return h ^ (h >> 29);
}

void hashBytes(BytesHash& hash, const void* data, size_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  size_t at = 0;
  for (; at + 32 <= size; at += 32) {
    for (int k = 0; k < 4; ++k) {
      uint64_t word;
      std::memcpy(&word, bytes + at + 8 * k, sizeof word);
      hash.lanes[k] = mix(hash.lanes[k], word);
    }
  }
  for (; at < size; ++at) hash.lanes[0] = mix(hash.lanes[0], bytes[at]);
  hash.lanes[1] = mix(hash.lanes[1], size);
}

uint64_t hashValue(const BytesHash& hash) {
  uint64_t h = 0;
  for (uint64_t lane : hash.lanes) h = mix(h, lane);
  return h;
}

// What two ranks must agree on about their data.
struct DataDigest {
  int32_t vectorLength = 0;
  int32_t carve = 0;  // 1: validation set carved, 2: test set carved
  uint64_t slots[3] = {0, 0, 0};
  uint64_t present[3] = {0, 0, 0};
  uint64_t names = 0;   // every Sample's name and label, in slot order
  uint64_t values = 0;  // every value every rank holds, in slot order
  uint64_t binaryFiles = 0;  // the binary sample files whose values wait, below
};

// The binary sample files whose values wait for the ranks whose shares need
// them, in slot order of their first Sample.
std::vector<const SampleFile*> waitingFiles(const LoadedSets& loaded) {
  std::vector<const SampleFile*> files;
  std::unordered_set<const SampleFile*> seen;
  for (const DataSet* set : {loaded.training, loaded.validation, loaded.test}) {
    for (const Sample* sample : set->entries) {
      if (sample != nullptr && sample->data == nullptr && sample->source != nullptr &&
          seen.insert(sample->source).second) {
        files.push_back(sample->source);
      }
    }
  }
  return files;
}

// A digest of a few pages of a binary sample file of size bytes (its size is
// checked already): the first and the last, and seven spread evenly between
// (the whole of a file of nine pages or fewer). Each rank reads at most nine
// pages of each file, its share or not, so that a copy that differs there is
// caught before training at a small, bounded cost; a difference elsewhere in a
// file outside a rank's share is not. A file that cannot be read gives a digest
// of its own.
uint64_t pagesDigest(const std::string& path, uint64_t size) {
  constexpr uint64_t page = 4096;
  constexpr uint64_t spread = 8;
  BytesHash hash;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return mix(hashValue(hash), 1);
  uint64_t last = 0;  // the end of what was read
  char bytes[page];
  bool ok = true;
  for (uint64_t k = 0; k <= spread && ok; ++k) {
    const uint64_t at = k == spread ? (size > page ? size - page : 0) : size / spread * k / page * page;
    const uint64_t from = std::max(at, last);
    const uint64_t until = std::min(size, at + page);
    for (uint64_t offset = from; offset < until && ok;) {
      const ssize_t got = ::pread(fd, bytes, until - offset, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      ok = got > 0;
      if (!ok) break;
      hashBytes(hash, &offset, sizeof offset);
      hashBytes(hash, bytes, static_cast<size_t>(got));
      offset += static_cast<uint64_t>(got);
    }
    last = std::max(last, until);
  }
  ::close(fd);
  return ok ? hashValue(hash) : mix(hashValue(hash), 2);
}

std::vector<uint64_t> pagesDigests(const std::vector<const SampleFile*>& files) {
  std::vector<uint64_t> digests;
  digests.reserve(files.size());
  for (const SampleFile* file : files) {
    const uint64_t size = static_cast<uint64_t>(file->count) * static_cast<uint64_t>(file->length) * sizeof(float);
    digests.push_back(pagesDigest(file->path, size));
  }
  return digests;
}

DataDigest digestOf(const LoadedSets& loaded, const std::vector<uint64_t>& fileDigests) {
  DataDigest d;
  d.vectorLength = loaded.vectorLength;
  d.carve = (loaded.carveValidation ? 1 : 0) | (loaded.carveTest ? 2 : 0);
  const DataSet* sets[3] = {loaded.training, loaded.validation, loaded.test};
  BytesHash names;
  BytesHash values;
  for (int k = 0; k < 3; ++k) {
    d.slots[k] = sets[k]->entries.size();
    for (const Sample* sample : sets[k]->entries) {
      if (sample == nullptr) continue;
      ++d.present[k];
      hashBytes(names, sample->name.data(), sample->name.size());
      hashBytes(names, &sample->label, sizeof sample->label);
      // Every rank holds the values of the lists' own vectors and of text sample
      // files; a binary file's wait for the rank whose share needs them: what
      // all ranks read of it (its header, its size, a few pages) shows in the
      // names, the vector length and binaryFiles.
      if (sample->data != nullptr) {
        hashBytes(values, sample->data, static_cast<size_t>(sample->length) * sizeof(float));
      }
    }
  }
  d.names = hashValue(names);
  d.values = hashValue(values);
  BytesHash files;
  hashBytes(files, fileDigests.data(), fileDigests.size() * sizeof(uint64_t));
  d.binaryFiles = hashValue(files);
  return d;
}

Difference dataDifference(const DataDigest& mine, const DataDigest& first) {
  if (mine.vectorLength != first.vectorLength) {
    return Difference{JobDifference::vectorLength, mine.vectorLength, first.vectorLength};
  }
  const JobDifference sets[3] = {JobDifference::trainingSet, JobDifference::validationSet, JobDifference::testSet};
  for (int k = 0; k < 3; ++k) {
    if (mine.slots[k] != first.slots[k] || mine.present[k] != first.present[k]) {
      return Difference{sets[k], static_cast<int64_t>(mine.present[k]), static_cast<int64_t>(first.present[k])};
    }
  }
  if (mine.carve != first.carve) return Difference{JobDifference::setsToCarve};
  if (mine.names != first.names) return Difference{JobDifference::sampleNames};
  if (mine.values != first.values) return Difference{JobDifference::sampleValues};
  return Difference{};
}

// One setting of the plan, as a number (a float by its bits).
struct PlanEntry {
  JobDifference setting;
  int32_t value;
};
constexpr int planEntries = 11;

int32_t bitsOf(float value) {
  int32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The plan's settings, in the order their differences are named.
std::array<PlanEntry, planEntries> entriesOf(const RunPlan& plan) {
  const TrainingSettings& s = plan.settings;
  return {{{JobDifference::layout, plan.longLayout},
           {JobDifference::validationList, plan.hasValidationList},
           {JobDifference::testList, plan.hasTestList},
           {JobDifference::epochs, s.epochs},
           {JobDifference::population, s.populationSize},
           {JobDifference::crossover, s.crossoverChance},
           {JobDifference::mutation, s.mutationChance},
           {JobDifference::normalization, s.normalization},
           {JobDifference::fitness, s.fitness},
           {JobDifference::TH, bitsOf(s.TH)},
           {JobDifference::errorTolerance, bitsOf(s.errorTolerance)}}};
}

struct FileDigest {
  int32_t readable = 0;
  uint64_t size = 0;
  uint64_t bytes = 0;
};

}  // namespace

namespace {

// MPI_Init, and the collective calls right after it, wait for every rank of the
// job without a bound: one stopped or never started would hold the others there
// for ever. While a StartBound lives, a thread of its own ends the process after
// startBoundSeconds, saying so (the launcher then ends the rest of the job).
class StartBound {
 public:
  StartBound(const LauncherPlace& place, ErrorWording wording) {
    if (::pipe(started_) != 0) return;
    Error error = errorOf(ErrorKind::JobNotStarted);
    error.rank = place.rank < 0 ? 0 : place.rank;
    error.ranks = place.size;
    error.found = startBoundSeconds(place.rank);
    const std::string text = wording != nullptr ? wording(error) : std::string();
    sigset_t previous;
    blockAsyncSignals(&previous);  // the signals are the main thread's
    thread_ = std::thread([this, text, milliseconds = static_cast<int>(error.found) * 1000] {
      // A relative wait: a clock that stands still (faketime) leaves it alone.
      pollfd ready{started_[0], POLLIN, 0};
      const int64_t until = tickMilliseconds() + milliseconds;
      int got = 0;
      for (int left = milliseconds; (got = ::poll(&ready, 1, left)) < 0 && errno == EINTR;) {
        left = static_cast<int>(std::max<int64_t>(0, until - tickMilliseconds()));
      }
      if (got != 0) return;
      writeStandardOutput(text);
      flushStandardOutput();
      std::_Exit(1);
    });
    restoreSignalMask(&previous);
  }
  // The job has started: the bound goes.
  ~StartBound() {
    if (!thread_.joinable()) return;
    const char byte = 1;
    while (::write(started_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    ::close(started_[0]);
    ::close(started_[1]);
  }
  StartBound(const StartBound&) = delete;
  StartBound& operator=(const StartBound&) = delete;

 private:
  int started_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace

MaybeError joinCluster(int* argc, char*** argv, ClusterJob& job, ErrorWording wording) {
  job = ClusterJob();
  job.wording = wording;
  const LauncherPlace place = launcherPlace([](const char* name) { return std::getenv(name); });
  if (!place.launched) return std::nullopt;
  std::optional<StartBound> bound;
  bound.emplace(place, wording);
  int provided = 0;
  if (MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS) return std::nullopt;
  std::atexit(endAtExit);
  job.joined = true;
  job.link = std::make_shared<ClusterLink>();
  MPI_Comm_rank(MPI_COMM_WORLD, &job.rank);
  MPI_Comm_size(MPI_COMM_WORLD, &job.ranks);
  MPI_Comm node;
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, job.rank, MPI_INFO_NULL, &node);
  MPI_Comm_size(node, &job.ranksOnNode);
  MPI_Comm_free(&node);
  bound.reset();  // every wait from here on has a bound of its own
  // Variables left from another launcher, or set by hand: MPI started this
  // process alone or elsewhere than they say, and it would run as someone else.
  MaybeError misplaced;
  if ((place.rank >= 0 && place.rank != job.rank) || (place.size >= 0 && place.size != job.ranks)) {
    misplaced = errorOf(ErrorKind::PlaceDisagrees);
    misplaced->rank = job.rank;
    misplaced->ranks = job.ranks;
    misplaced->launcherRank = place.rank;
    misplaced->launcherRanks = place.size;
  }
  return agreeOnError(job, misplaced);
}

void leaveCluster(ClusterJob& job, bool inStep) {
  if (!job.joined) return;
  if (inStep) {
    // MPI_Finalize waits for every rank without a bound: this wait has one.
    MPI_Request request;
    MPI_Ibarrier(MPI_COMM_WORLD, &request);
    waitFor(job, request);
  }
  int finalized = 0;
  MPI_Finalized(&finalized);
  if (!finalized) MPI_Finalize();
  job.joined = false;
}

uint32_t shareSeconds(const ClusterJob& job, uint32_t seconds) {
  if (job.joined) broadcast(job, &seconds, 1, MPI_UINT32_T, 0);
  return seconds;
}

bool shareFlag(const ClusterJob& job, bool flag) {
  if (!job.joined) return flag;
  unsigned char value = flag ? 1 : 0;
  broadcast(job, &value, 1, MPI_UNSIGNED_CHAR, 0);
  return value != 0;
}

int shareHighest(const ClusterJob& job, int value) {
  if (!job.joined) return value;
  int highest = value;
  MPI_Request request;
  MPI_Iallreduce(&value, &highest, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD, &request);
  waitFor(job, request);
  return highest;
}

MaybeError agreeOnError(const ClusterJob& job, const MaybeError& local) {
  if (!job.joined) return local;
  const int lowest = lowestFailing(job, local.has_value());
  if (lowest == job.ranks) return std::nullopt;
  Error agreed = broadcastError(job, local, lowest);
  if (lowest != 0) agreed.stoppedRank = lowest;
  return agreed;
}

MaybeError agreeOnPlan(const ClusterJob& job, const RunPlan& plan) {
  if (!job.joined) return std::nullopt;
  const std::array<PlanEntry, planEntries> mine = entriesOf(plan);
  int32_t first[planEntries];
  for (int k = 0; k < planEntries; ++k) first[k] = mine[k].value;
  broadcast(job, first, planEntries, MPI_INT32_T, 0);
  Difference difference;
  for (int k = 0; k < planEntries && difference.what == JobDifference::none; ++k) {
    if (mine[k].value != first[k]) difference = Difference{mine[k].setting, mine[k].value, first[k]};
  }
  return agreeOnDifference(job, difference, ErrorKind::SettingsDiffer);
}

MaybeError agreeOnData(const ClusterJob& job, const LoadedSets& sets) {
  if (!job.joined) return std::nullopt;
  const std::vector<const SampleFile*> files = waitingFiles(sets);
  const std::vector<uint64_t> mineFiles = pagesDigests(files);
  const DataDigest mine = digestOf(sets, mineFiles);
  DataDigest first = mine;
  broadcast(job, &first, static_cast<int>(sizeof first), MPI_BYTE, 0);
  Difference difference = dataDifference(mine, first);
  // Which binary file differs: rank 0's digests of every one, to every rank.
  uint64_t count = files.size();
  broadcast(job, &count, 1, MPI_UINT64_T, 0);
  std::vector<uint64_t> firstFiles = mineFiles;
  firstFiles.resize(count);
  broadcast(job, firstFiles.data(), static_cast<int>(count), MPI_UINT64_T, 0);
  if (difference.what == JobDifference::none && mine.binaryFiles != first.binaryFiles && count == files.size()) {
    for (size_t k = 0; k < files.size(); ++k) {
      if (mineFiles[k] != firstFiles[k]) {
        difference = Difference{JobDifference::binaryFilePages, 0, 0, files[k]->path};
        break;
      }
    }
  }
  return agreeOnDifference(job, difference, ErrorKind::DataDiffers);
}

MaybeError agreeOnNetworkFile(const ClusterJob& job, const std::string& path) {
  if (!job.joined) return std::nullopt;
  FileDigest mine;
  const Result<std::string> text = readTextFile(path);
  if (text) {
    BytesHash hash;
    hashBytes(hash, text->data(), text->size());
    mine = FileDigest{1, text->size(), hashValue(hash)};
  }
  // A rank that cannot read the file fails as loading it would (no rank can:
  // all fail alike, with rank 0's message).
  const MaybeError unread = mine.readable ? MaybeError() : errorAbout(ErrorKind::StartNetworkNotLoaded, path);
  if (MaybeError error = agreeOnError(job, unread)) return error;
  FileDigest first = mine;
  broadcast(job, &first, static_cast<int>(sizeof first), MPI_BYTE, 0);
  Difference difference;
  if (mine.size != first.size) {
    difference = Difference{JobDifference::fileSize, static_cast<int64_t>(mine.size), static_cast<int64_t>(first.size)};
  } else if (mine.bytes != first.bytes) {
    difference = Difference{JobDifference::fileContents};
  }
  return agreeOnDifference(job, difference, ErrorKind::NetworkFileDiffers);
}

void shareTraining(const ClusterJob& job, TrainingRequest& request, TrainingObserver& observer) {
  if (!job.joined) return;
  request.peers.first = job.rank == 0;
  if (job.rank != 0) request.outputs = TrainingOutputs{"", "", ""};
  request.seedClock = [job] { return shareSeconds(job, calendarSeconds()); };
  auto asked = observer.stopRequested;
  observer.stopRequested = [job, asked] { return shareHighest(job, asked && asked() ? 1 : 0) != 0; };
  request.peers.shareFlag = [job](bool& flag) { flag = shareFlag(job, flag); };
  request.peers.agreeOnError = [job](const MaybeError& local) { return agreeOnError(job, local); };
  request.peers.agreeOnData = [job](const LoadedSets& shared) { return agreeOnData(job, shared); };
  request.peers.agreeOnNetworkFile = [job](const std::string& path) { return agreeOnNetworkFile(job, path); };
  request.peers.shareNetwork = [job](Network& network) {
    int status = network.status;
    broadcast(job, &status, 1, MPI_INT, 0);
    network.status = static_cast<NetworkStatus>(status);
    for (Layer& layer : network.layers) broadcast(job, &layer.activation, 1, MPI_INT32_T, 0);
    broadcastFloats(job, network.shifts);
    broadcastFloats(job, network.scales);
    broadcastFloats(job, network.weights);
  };
  TallyRelay& relay = request.peers.relay;
  relay.share = job.rank;
  relay.shares = job.ranks;
  const int last = job.ranks - 1;
  relay.receive = [job](ScoreTally* tallies, size_t count) {
    MPI_Request request;
    MPI_Irecv(tallies, static_cast<int>(count * sizeof(ScoreTally)), MPI_BYTE, job.rank - 1, tallyTag, MPI_COMM_WORLD,
              &request);
    waitFor(job, request);
  };
  relay.send = [job](const ScoreTally* tallies, size_t count) {
    MPI_Request request;
    MPI_Isend(tallies, static_cast<int>(count * sizeof(ScoreTally)), MPI_BYTE, job.rank + 1, tallyTag, MPI_COMM_WORLD,
              &request);
    waitFor(job, request);
  };
  relay.shareResults = [job, last](EvaluationResult* results, size_t count) {
    broadcast(job, results, static_cast<int>(count * sizeof(EvaluationResult)), MPI_BYTE, last);
  };
  request.peers.chain = [job, last](std::vector<float>& values, const std::function<void(std::vector<float>&)>& step) {
    const int bytes = static_cast<int>(values.size() * sizeof(float));
    MPI_Request request;
    if (job.rank > 0) {
      MPI_Irecv(values.data(), bytes, MPI_BYTE, job.rank - 1, chainTag, MPI_COMM_WORLD, &request);
      waitFor(job, request);
    }
    step(values);
    if (job.rank < last) {
      MPI_Isend(values.data(), bytes, MPI_BYTE, job.rank + 1, chainTag, MPI_COMM_WORLD, &request);
      waitFor(job, request);
    }
    broadcast(job, values.data(), bytes, MPI_BYTE, last);
  };
  if (request.scoring.threads == 0) request.scoring.threads = threadsPerRank(job);
}

// A rank the launcher bound to processors of its own uses them all; ranks free
// to run anywhere share the machine's.
int32_t threadsPerRank(const ClusterJob& job) {
  const int allowed = hardwareThreads();
  if (allowed < onlineProcessors()) return allowed;
  return std::max(1, allowed / std::max(1, job.ranksOnNode));
}
