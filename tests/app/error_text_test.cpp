// The console wording of every kind of error, byte for byte as the tool prints
// it: leading blanks, line breaks (or none) and the old misspellings included.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "text/console_text.h"

namespace {

// Fills the two numbers a wording can show on top of what errorAbout sets up from the kind and
// path. The order matters: found is what was met, wanted what it is held against, so 2 and 3 for
// x.f32 come out as "lenght 2" and "vector_length: 3". Kinds whose text shows no number leave both
// at 0, and found may be negative, as in the -7 case.
Error about(ErrorKind kind, const std::string& path = "", int32_t found = 0, int32_t wanted = 0) {
  Error error = errorAbout(kind, path);
  error.found = found;
  error.wanted = wanted;
  return error;
}

// The size of the job matters only to texts that state it, such as the job of 4 processes;
// RankStoppedAnswering prints its rank alone, so its case leaves ranks at 0.
Error ofJob(ErrorKind kind, int32_t rank, int32_t ranks = 0) {
  Error error = errorOf(kind);
  error.rank = rank;
  error.ranks = ranks;
  return error;
}

// The seconds waited travel in found, the field other kinds use for a length or a count: 60 is
// printed as "within 60 s". Taking the error by value lets it wrap a call of ofJob inside the
// table.
Error waited(Error error, int64_t seconds) {
  error.found = seconds;
  return error;
}

// The rank is fixed at 1 because these texts set one rank against rank 0: found is rank 1's value
// and wanted rank 0's. The difference decides how the numbers read: for layout 1 and 0 become
// "long" and "short", for testList 0 and 1 become "none" and "named". Sample names and file
// contents show no values, so their cases pass none. The numbers are 64 bits wide since a file
// size such as 5000000000 does not fit in 32.
Error differing(ErrorKind kind, JobDifference difference, int64_t found = 0, int64_t wanted = 0) {
  Error error = ofJob(kind, 1);
  error.difference = difference;
  error.found = found;
  error.wanted = wanted;
  return error;
}

// A tolerance crosses the integer fields as its bit pattern, which the text must turn back into a
// float to print -0.125. That value has the bits 0xBE000000, negative as an int32_t, so widening
// extends the sign and the pattern stays in the low 32 bits; 0.05 covers the positive side.
int64_t bitsOf(float value) {
  int32_t bits;
  // Copies the representation; a cast would convert the value instead and make both -0.125 and
  // 0.05 into 0.
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// MPI's own answer is held at rank 1 of 2 and only the launcher's claim varies. A launcher rank of
// -1 stands for unknown and is printed as "?", while its job size is still shown.
Error misplaced(int32_t launcherRank, int32_t launcherRanks) {
  Error error = ofJob(ErrorKind::PlaceDisagrees, 1, 2);
  error.launcherRank = launcherRank;
  error.launcherRanks = launcherRanks;
  return error;
}

// Gives an error a real errno value, so that the expected texts also prove that the reason stays
// out of them.
Error withErrno(Error error, int number) {
  error.errnoValue = number;
  return error;
}

// Keeps the kind and fields of the error it wraps, since the printed line is the stopped rank
// followed by that error's own text unchanged. A text that starts with a blank therefore gives two
// blanks after the colon, and one without a line break still ends without it.
Error stoppedAt(Error error, int32_t rank) {
  error.stoppedRank = rank;
  return error;
}

// This kind names two files in one message, so it needs otherPath besides the usual path; the text
// prints them in that order.
Error classLists() {
  Error error = withErrno(about(ErrorKind::ClassListsNotOpened, "c1.txt"), ENOENT);
  error.otherPath = "c2.txt";
  return error;
}

// The name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
struct ErrorTextCase {
  const char* name;
  Error error;
  // The whole text, with its final line break where there is one.
  std::string printed;
};

class ErrorTextTable : public testing::TestWithParam<ErrorTextCase> {};

TEST_P(ErrorTextTable, PrintsTheToolsBytes) { EXPECT_EQ(errorText(GetParam().error), GetParam().printed); }

// A kind has several rows where its text depends on the fields, and then a suffix keeps the names
// apart, as in SettingsDifferLayout. The function after the values turns each row's name into the
// test's name, so a failure shows the row and not an index.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, ErrorTextTable,
    testing::Values(
        ErrorTextCase{"FileNotOpened", withErrno(about(ErrorKind::FileNotOpened, "a.txt"), ENOENT),
                      " failed to open a.txt\n"},
        // The reason of a file is Python's to show; the console names the file alone.
        ErrorTextCase{"ListNotOpened", withErrno(about(ErrorKind::ListNotOpened, "l.lst"), EACCES),
                      "failed to open file: l.lst\n"},
        ErrorTextCase{"ClassListsNotOpened", classLists(), "failed to open c1.txt c2.txt files\n"},
        ErrorTextCase{"NetworkNotLoaded", about(ErrorKind::NetworkNotLoaded, "n.nn"), "failed to load network: n.nn\n"},
        ErrorTextCase{"NetworkWithoutWeights", about(ErrorKind::NetworkWithoutWeights, "s.nn"),
                      "failed to load network: s.nn\n"},
        // Training's has no line break: the message is the last text of the run.
        ErrorTextCase{"StartNetworkNotLoaded", about(ErrorKind::StartNetworkNotLoaded, "n.nn"),
                      "failed to load network: n.nn"},
        ErrorTextCase{"SampleFileChanged", about(ErrorKind::SampleFileChanged, "d/x.f32"),
                      "sample file d/x.f32 changed during the run\n"},
        ErrorTextCase{"FolderInUse", errorOf(ErrorKind::FolderInUse), "another training run is using this folder\n"},
        ErrorTextCase{"NetworkNotSaved", withErrno(about(ErrorKind::NetworkNotSaved, "net.nn"), ENOSPC),
                      "failed to save net.nn\n"},
        ErrorTextCase{"FileNotWritten", withErrno(about(ErrorKind::FileNotWritten, "dbgsets.txt"), EACCES),
                      "failed to save dbgsets.txt\n"},
        ErrorTextCase{"FileVectorLengthDiffers", about(ErrorKind::FileVectorLengthDiffers, "x.f32", 2, 3),
                      "fmt1.*: vector x.f32 (lenght 2) is not equal to vector_length: 3"},
        ErrorTextCase{"InlineVectorEmpty", about(ErrorKind::InlineVectorEmpty, "gone"),
                      "fmt2: vector gone has zero lenght"},
        ErrorTextCase{"InlineVectorLengthDiffers", about(ErrorKind::InlineVectorLengthDiffers, "v", 4, 3),
                      "fmt2: vector v (lenght 4) is not equal to vector_length: 3"},
        ErrorTextCase{"ArrayWidthDiffers", about(ErrorKind::ArrayWidthDiffers, "class2", 4, 5),
                      "class2: vectors of 4 values, the run's vector_length is 5"},
        ErrorTextCase{"NoSamplesLoaded", errorOf(ErrorKind::NoSamplesLoaded), " no files loaded.\n"},
        ErrorTextCase{"NotTwoClassesLoaded", about(ErrorKind::NotTwoClassesLoaded, "", -7), " cls: -7 loaded\n"},
        ErrorTextCase{"ListEmpty", about(ErrorKind::ListEmpty, "l.lst"), " no files loaded from: l.lst.\n"},
        ErrorTextCase{"InputLayerWider", about(ErrorKind::InputLayerWider, "", 7, 5),
                      " input layer neurons 7 are more than data dimension 5"},
        ErrorTextCase{"PopulationTooSmall", about(ErrorKind::PopulationTooSmall, "", 1),
                      "population size must be at least 2\n"},
        ErrorTextCase{"NoMutationChance", errorOf(ErrorKind::NoMutationChance), "mutation chance must not be 0\n"},
        ErrorTextCase{"OutOfMemory", errorOf(ErrorKind::OutOfMemory), "out of memory\n"},
        ErrorTextCase{"BuiltWithoutMpi", ofJob(ErrorKind::BuiltWithoutMpi, 2, 4),
                      "rank 2: this vostek is built without MPI and cannot join a job of 4 processes\n"},
        ErrorTextCase{"PlaceDisagrees", misplaced(0, 2),
                      "MPI puts this process at rank 1 of 2, its launcher's variables at rank 0 of 2\n"},
        ErrorTextCase{"PlaceDisagreesUnknown", misplaced(-1, 3),
                      "MPI puts this process at rank 1 of 2, its launcher's variables at rank ? of 3\n"},
        ErrorTextCase{"SettingsDiffer", differing(ErrorKind::SettingsDiffer, JobDifference::epochs, 5, 6),
                      "rank 1 was given other settings than rank 0: epochs 5, not 6\n"},
        ErrorTextCase{"SettingsDifferLayout", differing(ErrorKind::SettingsDiffer, JobDifference::layout, 1, 0),
                      "rank 1 was given other settings than rank 0: layout long, not short\n"},
        ErrorTextCase{"SettingsDifferList", differing(ErrorKind::SettingsDiffer, JobDifference::testList, 0, 1),
                      "rank 1 was given other settings than rank 0: test list none, not named\n"},
        ErrorTextCase{"SettingsDifferFitness", differing(ErrorKind::SettingsDiffer, JobDifference::fitness, 2, 0),
                      "rank 1 was given other settings than rank 0: fitness measure 2, not 0\n"},
        ErrorTextCase{
            "SettingsDifferTolerance",
            differing(ErrorKind::SettingsDiffer, JobDifference::errorTolerance, bitsOf(-0.125f), bitsOf(0.05f)),
            "rank 1 was given other settings than rank 0: error tolerance -0.125, not 0.05\n"},
        ErrorTextCase{"DataDiffersLength", differing(ErrorKind::DataDiffers, JobDifference::vectorLength, 3, 2),
                      "rank 1 loaded other data than rank 0: vector_length 3, not 2\n"},
        ErrorTextCase{"DataDiffersSet", differing(ErrorKind::DataDiffers, JobDifference::validationSet, 4, 6),
                      "rank 1 loaded other data than rank 0: validation set of 4 samples, not 6\n"},
        ErrorTextCase{"DataDiffersNames", differing(ErrorKind::DataDiffers, JobDifference::sampleNames),
                      "rank 1 loaded other data than rank 0: other sample names or labels\n"},
        ErrorTextCase{"NetworkFileDiffersSize",
                      differing(ErrorKind::NetworkFileDiffers, JobDifference::fileSize, 12, 5000000000),
                      "rank 1 read another network file than rank 0: 12 bytes, not 5000000000\n"},
        ErrorTextCase{"NetworkFileDiffers", differing(ErrorKind::NetworkFileDiffers, JobDifference::fileContents),
                      "rank 1 read another network file than rank 0: other contents\n"},
        ErrorTextCase{"JobNotStarted", waited(ofJob(ErrorKind::JobNotStarted, 0, 3), 60),
                      "rank 0: the job did not start: MPI_Init did not return within 60 s (one of its 3 ranks stopped "
                      "or never started)\n"},
        ErrorTextCase{"RankStoppedAnswering", ofJob(ErrorKind::RankStoppedAnswering, 1), "rank 1 stopped answering\n"},
        // Another rank's failure as every rank ends with it: its own text after the rank.
        ErrorTextCase{"StoppedRank", stoppedAt(about(ErrorKind::StartNetworkNotLoaded, "n.nn"), 2),
                      "rank 2 of the job stopped: failed to load network: n.nn"},
        ErrorTextCase{"StoppedRankBlank", stoppedAt(errorOf(ErrorKind::NoSamplesLoaded), 1),
                      "rank 1 of the job stopped:  no files loaded.\n"}),
    [](const testing::TestParamInfo<ErrorTextCase>& info) { return std::string(info.param.name); });

// A kind added without its wording would end the run silently.
TEST(ErrorText, NoKindIsSilent) {
  // The walk needs kinds numbered without gaps from 0 and takes in RankStoppedAnswering itself; a
  // kind numbered above that one is reached only once the bound names it.
  for (int32_t k = 0; k <= static_cast<int32_t>(ErrorKind::RankStoppedAnswering); ++k) {
    // The errors carry no path or numbers here, so only the presence of a text is checked, not its
    // wording. EXPECT lets the loop go on, so one run lists each silent kind by its number.
    EXPECT_FALSE(errorText(errorOf(static_cast<ErrorKind>(k))).empty()) << k;
  }
}

}  // namespace
