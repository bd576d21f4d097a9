#pragma once
// What a training run tells its front end, in the order it happens: every
// message of the console, as data. The command line prints each one as its
// text; other front ends record them (epoch figures, validation passes).
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "net/class_statistics.h"

// ---- Loading ---------------------------------------------------------------

// A validation or test list that cannot be opened: the run goes on without it.
struct CheckListNotOpened {
  std::string path;
};
enum class CheckListKind { validation, test };
// A validation or test list whose Samples carry fewer than two labels: ignored.
struct CheckListUnusable {
  CheckListKind kind;
};
struct ValidationListLoaded {
  int32_t samples;
  float TH;
};
struct TestListLoaded {
  int32_t samples;
};
struct LoadingData {};
struct TrainingDataLoaded {
  int32_t class1;  // Samples of the first and the second label
  int32_t class2;
  int32_t length;  // values per vector
};
// A validation or test set carved from the training set (moved: both shares were 1 or more).
struct SetCarved {
  int32_t class1;
  int32_t class2;
  bool moved;
};
// A file of the run that could not be written in full ("dbgsets.txt",
// "macurtrace.txt", "maxacur.nn", the final network file).
struct OutputLost {
  std::string path;
};
// The network has fewer inputs than the vectors have values: the rest are not fed to it.
struct InputLayerNarrower {
  int32_t inputs;
  int32_t dimension;
};
struct Normalizing {
  int32_t method;
};

// ---- The epoch loop --------------------------------------------------------

struct TrainingStarted {};
// The stop rule ended the loop with epochs still to go.
struct StopRuleReached {};
// One epoch's figures, before its validation pass.
struct EpochScored {
  int32_t epoch;
  float mean1;  // mean over the Organisms of their class means
  float mean2;
  int32_t populationAge;  // as the previous epoch step left them
  float meanAge;
  float totalFitness;
  float bestMean1;  // the best Organism of the epoch
  float bestMean2;
  float bestFitness;
  int32_t bestAge;
};
// The epoch's validation pass, or none (validated false: no validation set, or
// the class means do not lie on either side of TH).
struct EpochValidated {
  bool validated;
  float fitness;  // of this pass
  ClassStatistics statistics;
  float bestFitness;  // the best pass so far, which the console shows
  int32_t bestEpoch;
  ClassStatistics bestStatistics;
};
// The front end asked the run to stop ("q").
struct StopRequested {};
// A checkpoint was written after the epoch step of epoch `epoch`, or could not be (errnoValue: why).
struct CheckpointWritten {
  std::string path;
  int32_t epoch;
};
struct CheckpointNotWritten {
  std::string path;
  int errnoValue;
};
// A resumed run goes on after epoch `epoch` of its checkpoint.
struct TrainingResumed {
  int32_t epoch;
  // The best validation pass the run had made, which later epochs show until a better one.
  bool validated = false;
  float bestFitness = 0.0f;
  int32_t bestEpoch = 0;
};
struct TrainingTimed {
  int64_t milliseconds;
};

// ---- The closing reports ---------------------------------------------------

// A file of the best network's name exists but this run did not write it.
struct BestNotWritten {
  std::string path;
};
struct ReportLoadFailed {
  std::string path;
};
struct ReportStarted {
  std::string path;
};
enum class SetKind { training, validation, test };
struct SetReported {
  SetKind set;
  int32_t class1;
  int32_t class2;
  ClassStatistics statistics;
};

using TrainingEvent =
    std::variant<CheckListNotOpened, CheckListUnusable, ValidationListLoaded, TestListLoaded, LoadingData,
                 TrainingDataLoaded, SetCarved, OutputLost, InputLayerNarrower, Normalizing, TrainingStarted,
                 StopRuleReached, EpochScored, EpochValidated, StopRequested, CheckpointWritten,
                 CheckpointNotWritten, TrainingResumed, TrainingTimed, BestNotWritten,
                 ReportLoadFailed, ReportStarted, SetReported>;

struct TrainingObserver {
  // Every event, in order; may be empty.
  std::function<void(const TrainingEvent&)> event;
  // Asked once per epoch, after the epoch step; true ends training. May be empty.
  std::function<bool()> stopRequested;
  // Asked once after the epochs; true drops the run there: no save, no reports
  // (a front end whose caller is gone). May be empty.
  std::function<bool()> abandon;
};

// Tells observer of event (nothing when it has no event function).
inline void tell(const TrainingObserver& observer, const TrainingEvent& event) {
  if (observer.event) observer.event(event);
}
