#pragma once
// Errors are values: a reader or a step of a run that cannot go on returns one,
// saying which failure it is (its kind) and the values that failure concerns.
// No text is made here: the command line words and prints an error
// (text/console_text.h) and ends the process; Python raises the exception class of
// its kind.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

// Every failure a step of a run can end with. The values each kind fills are
// named after it; the others keep their defaults.
enum class ErrorKind : int32_t {
  // Files.
  FileNotOpened,          // path could not be read as a text file (errnoValue)
  ListNotOpened,          // run mode's list path could not be read (errnoValue)
  ClassListsNotOpened,    // one of the class lists path, otherPath could not be read (errnoValue)
  NetworkNotLoaded,       // run mode's network file path is unreadable (errnoValue) or no network
  NetworkWithoutWeights,  // run mode's network file path holds layer sizes but no weights
  StartNetworkNotLoaded,  // training's network file path is unreadable (errnoValue) or no network
  SampleFileChanged,      // sample file path no longer has the size its header gave
  FolderInUse,            // another training run holds the working folder
  NetworkNotSaved,        // the network file path could not be written (errnoValue; the old file is left as it was)
  FileNotWritten,         // the file path could not be written (errnoValue; the old file is left as it was)
  CheckpointNotRead,      // the checkpoint file path could not be read (errnoValue)
  CheckpointDamaged,      // path is not a whole checkpoint (cut short, changed, or no checkpoint at all)
  CheckpointVersion,      // path has format or record version found; this build reads wanted
  CheckpointDiffers,      // path was made by another run (difference; found: the checkpoint's, wanted: this run's)
  // Content.
  FileVectorLengthDiffers,    // sample file entry path: found values per vector, wanted those of the run
  InlineVectorEmpty,          // inline entry path carries no value
  InlineVectorLengthDiffers,  // inline entry path: found values, wanted those of the run
  ArrayWidthDiffers,          // array path: found values per row, wanted those of the run
  NoSamplesLoaded,            // the class lists gave no Sample
  NotTwoClassesLoaded,        // the class lists gave Samples of other than two labels (found: the first)
  ListEmpty,                  // run mode's list path gave no Sample
  InputLayerWider,            // the network takes found inputs, the data have wanted values
  // Tables (data/table_file.h).
  TableNotRead,          // the table path could not be read (errnoValue)
  TableNotText,          // path is not UTF-8 text (found: the offset of the first byte that is not)
  TableWithoutHeader,    // path has no header line
  TableRowWidth,         // path line `line` has found fields, the header wanted
  TableColumnUnknown,    // no column path (otherPath: the columns)
  TableColumnRepeated,   // column path appears found times
  TableDropsLabel,       // the column path to drop is the label column
  TableWithoutFeatures,  // no feature column besides the label column path
  TableCellMissing,      // a missing value in column path, row `line`
  TableCellNotNumber,    // the value otherPath in column path, row `line`, is no number
  TableCellBeyondRange,  // the value in column path, row `line`, is beyond the float32 range
  TableEmpty,            // path has no rows
  TableAllDropped,       // every row of path has a missing value
  TableClassCount,       // the label column has found distinct values (otherPath: up to six, one a line)
  TablePositiveUnknown,  // the positive value path is none of the label column's (otherPath: the two, one a line)
  // Arguments.
  PopulationTooSmall,  // a population size below 2 (found)
  NoMutationChance,    // a mutation chance of 0
  // Resources.
  OutOfMemory,
  // A job of several processes.
  BuiltWithoutMpi,       // rank of ranks started, in a build without MPI
  PlaceDisagrees,        // MPI's rank of ranks against the launcher's (launcherRank, launcherRanks; -1 unknown)
  SettingsDiffer,        // rank was given other settings than rank 0 (difference: the first that differs)
  DataDiffers,           // rank loaded other data than rank 0 (difference)
  NetworkFileDiffers,    // rank read another network file than rank 0 (difference)
  JobNotStarted,         // rank waited found seconds for MPI to start the job's ranks
  RankStoppedAnswering,  // rank stopped answering the others (the job ends at once)
};

// What differs between a rank of a job and rank 0; found is the rank's, wanted
// rank 0's.
enum class JobDifference : int32_t {
  none,
  // Settings: their values (TH and error tolerance: the bits of the floats; the
  // layout: 1 long, 0 short; a list: 1 named, 0 none).
  layout,
  validationList,
  testList,
  epochs,
  population,
  crossover,
  mutation,
  normalization,
  fitness,
  TH,
  errorTolerance,
  // Data: the vector lengths, a set's Samples.
  vectorLength,
  trainingSet,
  validationSet,
  testSet,
  setsToCarve,
  sampleNames,  // or labels
  sampleValues,
  binaryFilePages,  // path: the first binary sample file whose compared pages differ
  // The network file: its sizes in bytes.
  fileSize,
  fileContents,
  // A checkpoint against the run that would go on from it: the network's layer
  // sizes (found, wanted: the layer counts, or the first size that differs), its
  // activation codes, its input coefficients; the epochs done against the count.
  networkLayout,
  activations,
  inputCoefficients,
  epochsDone,
  geneticOperators,  // the generation step's operators or their parameters
};

struct Error {
  ErrorKind kind = ErrorKind::OutOfMemory;
  std::string path;       // the file, list entry or array concerned
  std::string otherPath;  // a second file (the class 2 list)
  int64_t found = 0;      // the count, label or value found
  int64_t wanted = 0;     // the count or value wanted
  int errnoValue = 0;     // the system's reason, 0 when there is none
  int32_t rank = 0;       // job kinds: the rank concerned
  int32_t ranks = 0;      // job kinds: the ranks of the job
  int32_t launcherRank = -1;
  int32_t launcherRanks = -1;
  JobDifference difference = JobDifference::none;  // job kinds: what differs
  int32_t stoppedRank = 0;                         // above 0: the failure is that rank's, seen by the others of its job
  // Where in a list a failure is: the list file and its line (1 for the first; 0: not known).
  std::string list;
  int64_t line = 0;
};

// Empty when the step succeeded.
using MaybeError = std::optional<Error>;

// A value, or the Error that stopped its making. True when it holds the value.
template <typename T>
class Result {
 public:
  Result(T value) : held_(std::move(value)) {}      // NOLINT: a value converts
  Result(Error error) : held_(std::move(error)) {}  // NOLINT: so does an error
  explicit operator bool() const { return held_.index() == 0; }
  T& operator*() { return std::get<0>(held_); }
  const T& operator*() const { return std::get<0>(held_); }
  T* operator->() { return &std::get<0>(held_); }
  const T* operator->() const { return &std::get<0>(held_); }
  const Error& error() const { return std::get<1>(held_); }

 private:
  std::variant<T, Error> held_;
};

// Returns an Error of kind with every value at its default.
inline Error errorOf(ErrorKind kind) {
  Error error;
  error.kind = kind;
  return error;
}

// Returns error as a failure of kind (the values stay: a reader's failure told
// as the failure of the step that called it).
inline Error asKind(ErrorKind kind, Error error) {
  error.kind = kind;
  return error;
}

// Returns an Error of kind about path.
inline Error errorAbout(ErrorKind kind, std::string path) {
  Error error;
  error.kind = kind;
  error.path = std::move(path);
  return error;
}
