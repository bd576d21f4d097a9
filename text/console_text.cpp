/*
 * Words events, errors, statistics, option lists and progress figures as text; it returns strings
 * and prints none of them. Events are variants, and std::visit hands each one to the overload that
 * words its kind. An Error has two wordings: errorText gives the console's own, while reasonText
 * adds the cause and the place for some kinds and falls back on errorText for the rest. sentenceOf
 * strips the console layout from such a text, which lets errorSentence and warningSentence reuse
 * the same words. The command help is laid out from the option lists, and no state is kept between
 * calls.
 */
#include "text/console_text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <variant>

#include "text/training_time.h"
#include "data/normalization.h"

namespace {

// The attribute has the compiler check the arguments, from the second on, against the pattern in
// the first. A std::string cannot go through the variadic part, so callers pass c_str().
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  // Formatting takes two passes, one to measure and one to write. The measuring pass uses up the
  // list it is given, so it works on a copy and leaves args intact for the second.
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, pattern, measure);
  va_end(measure);
  // std::vsnprintf also writes a terminating zero, hence the extra character, which pop_back drops
  // again. "rank 12" measures 7, gets a buffer of 8 and ends as 7 characters. A negative length,
  // which reports a formatting error, counts as 0 and leads to an empty string.
  std::string text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), pattern, args);
  va_end(args);
  text.pop_back();
  return text;
}

// A variadic call promotes float to double in any case; this spells the conversion out at the call
// and leaves the value unchanged.
double d(float value) { return static_cast<double>(value); }

// Reports shorten the training set's name to "train"; the other kinds keep the name setName gives,
// so a change there shows up in the reports too.
const char* reportedSetName(SetKind kind) { return kind == SetKind::training ? "train" : setName(kind); }

const char* checkListName(CheckListKind kind) { return kind == CheckListKind::validation ? "validation" : "test"; }

// The line a carve that moved nothing adds.
const char notCarvedText[] = " validaton is not set, one of the vld class of 0 lenght\n";

// Both event visitors and warningSentence take their words from here, so the console line and the
// bare warning cannot drift apart. The leading space and the newline are console layout, which
// sentenceOf removes.
std::string narrowerText(const InputLayerNarrower& e) {
  return format(" input layer neurons %d are less than data dimension %d\n", e.inputs, e.dimension);
}

// Kept apart from EventText so that warningSentence can use the same words without building a
// whole event text.
std::string unusableText(const CheckListUnusable& e) {
  return format(" %s set needs samples of two classes, ignored\n", checkListName(e.kind));
}

// One case per event kind: std::visit picks the overload.
struct EventText {
  std::string operator()(const CheckListNotOpened& e) const { return format(" failed to open %s\n", e.path.c_str()); }
  std::string operator()(const CheckListUnusable& e) const { return unusableText(e); }
  std::string operator()(const ValidationListLoaded& e) const {
    return format(" validation size: %d files, TH = %.2f\n", e.samples, d(e.TH));
  }
  std::string operator()(const TestListLoaded& e) const { return format(" test size: %d files\n", e.samples); }
  std::string operator()(const LoadingData&) const { return "loading data...\n"; }
  std::string operator()(const TrainingDataLoaded& e) const {
    return format(" cls1: %d  cls2: %d  files loaded.  size: %d samples\n", e.class1, e.class2, e.length);
  }
  // The sizes are printed whether or not anything moved; the second line comes only when nothing
  // did. warningSentence passes on that second line alone.
  std::string operator()(const SetCarved& e) const {
    std::string text = format(" validaton size: %d %d\n", e.class1, e.class2);
    if (!e.moved) text += notCarvedText;
    return text;
  }
  std::string operator()(const OutputLost& e) const { return format("failed to save %s\n", e.path.c_str()); }
  std::string operator()(const InputLayerNarrower& e) const { return narrowerText(e); }
  std::string operator()(const Normalizing& e) const {
    // The names table has no name for 5 or for codes beyond it: their number stands in.
    const char* name = normalizationNames(e.method);
    // Passing a null pointer to %s is undefined, so the test chooses the pattern together with its
    // argument.
    return name != nullptr ? format("normalizing %s...\n", name) : format("normalizing %d...\n", e.method);
  }
  std::string operator()(const TrainingStarted&) const { return "training...\n"; }
  std::string operator()(const StopRuleReached&) const { return "training done.\n"; }
  // The text stops after the age without a newline. The EpochValidated text that follows completes
  // the line, so the two events have to be printed in this order with nothing in between.
  std::string operator()(const EpochScored& e) const {
    return format("  epoch: %d   %.3f %.3f   pop age:%d mean[%.2f] fit:%.2f\n", e.epoch, d(e.mean1), d(e.mean2),
                  e.populationAge, d(e.meanAge), d(e.totalFitness)) +
           format("  bOrg: %.3f %.3f  fit %.2f age %d ", d(e.bestMean1), d(e.bestMean2), d(e.bestFitness), e.bestAge);
  }
  std::string operator()(const EpochValidated& e) const {
    // Without a validation pass the newline alone is still needed, because it ends the line that
    // EpochScored left open.
    if (!e.validated) return "\n";
    const ClassStatistics& best = e.bestStatistics;
    return format("  vld: %.2f (epoch %d) se:%.2f sp:%.2f ac:%.2f\n", d(e.bestFitness), e.bestEpoch,
                  d(best.sensitivity), d(best.specificity), d(best.accuracy));
  }
  std::string operator()(const StopRequested&) const { return "training stoped.\n"; }
  // Only the named commands plan checkpoints; their lines go to standard error.
  std::string operator()(const CheckpointWritten& e) const {
    return format("checkpoint of epoch %d written to %s\n", e.epoch, e.path.c_str());
  }
  // The message of std::strerror may sit in a buffer that a later call overwrites; format copies
  // it into the result straight away.
  std::string operator()(const CheckpointNotWritten& e) const {
    return format("checkpoint %s not written: %s\n", e.path.c_str(), std::strerror(e.errnoValue));
  }
  std::string operator()(const TrainingResumed& e) const { return format("going on after epoch %d\n", e.epoch); }
  // The widths are minimums padded with zeros: 1 hour, 2 minutes, 3 seconds and 4 milliseconds
  // read 01:02:03:004, and 100 hours or more simply widen the first field.
  std::string operator()(const TrainingTimed& e) const {
    const TrainingTime time = trainingTime(e.milliseconds);
    return format("training time: %02d:%02d:%02d:%03d\n", time.clock.hours, time.clock.minutes, time.clock.seconds,
                  time.milliseconds);
  }
  std::string operator()(const BestNotWritten& e) const {
    return format("%s was not written by this run, its reports are skipped\n", e.path.c_str());
  }
  std::string operator()(const ReportLoadFailed& e) const {
    return format("failed to load %s for classification\n", e.path.c_str());
  }
  std::string operator()(const ReportStarted& e) const {
    return format("\nclassification results: %s\n", e.path.c_str());
  }
  // All five ratios are printed whatever the counts are, unlike statisticsLinesText, which leaves
  // out lines when the true positives or true negatives are zero.
  std::string operator()(const SetReported& e) const {
    const ClassStatistics& s = e.statistics;
    return format(
        " \n %s set: %d %d\n   sensitivity: %.2f\n   specificity: %.2f\n   +predictive: %.2f\n"
        "   -predictive: %.2f\n      accuracy: %.2f\n",
        reportedSetName(e.set), e.class1, e.class2, d(s.sensitivity), d(s.specificity), d(s.positivePredictive),
        d(s.negativePredictive), d(s.accuracy));
  }
};

// std::visit compiles only if every alternative of the variant finds an overload, so a new kind of
// classification event needs one here. Kinds shared with training borrow the training wording
// instead of repeating it.
struct ClassificationEventText {
  std::string operator()(const LoadingData& e) const { return EventText{}(e); }
  std::string operator()(const ClassificationListLoaded& e) const {
    return format(" %d  files loaded.  size: %d samples\n", e.samples, e.length);
  }
  std::string operator()(const InputLayerNarrower& e) const { return narrowerText(e); }
  std::string operator()(const ClassificationNetworkLoaded& e) const { return e.path + "\n"; }
};

// A setting's value as a job's check names it: a float by its bits.
std::string settingText(JobDifference setting, int64_t value) {
  // What the 64-bit value means depends on the setting: a flag for the layout and the two lists,
  // the bits of a float for TH and the tolerance, and a plain number for everything else.
  switch (setting) {
    case JobDifference::layout: return value != 0 ? "long" : "short";
    case JobDifference::validationList:
    case JobDifference::testList: return value != 0 ? "named" : "none";
    case JobDifference::TH:
    case JobDifference::errorTolerance: {
      // The float's bits sit in the low 32 bits. They are copied with memcpy because reading an
      // int32_t through a float pointer would break the aliasing rules. For example, 1056964608 is
      // the bit pattern of 0.5, and %g prints it as 0.5.
      const int32_t bits = static_cast<int32_t>(value);
      float decimal;
      std::memcpy(&decimal, &bits, sizeof decimal);
      return format("%g", d(decimal));
    }
    default: return std::to_string(value);
  }
}

// What differs between a rank and rank 0, as the job's checks name it.
std::string differenceText(const Error& e) {
  // Puts the found value first and the wanted one second, as in "epochs 100, not 200". Both go
  // through settingText, so flags and float bits come out readable.
  auto setting = [&](const char* name) {
    return std::string(name) + " " + settingText(e.difference, e.found) + ", not " +
           settingText(e.difference, e.wanted);
  };
  auto set = [&](const char* name) {
    return std::string(name) + " set of " + std::to_string(e.found) + " samples, not " + std::to_string(e.wanted);
  };
  // The results are the tail of a sentence that failureText begins, so they carry neither a
  // newline nor a closing full stop.
  switch (e.difference) {
    case JobDifference::none: return "";
    case JobDifference::layout: return setting("layout");
    case JobDifference::validationList: return setting("validation list");
    case JobDifference::testList: return setting("test list");
    case JobDifference::epochs: return setting("epochs");
    case JobDifference::population: return setting("population");
    case JobDifference::crossover: return setting("crossover");
    case JobDifference::mutation: return setting("mutation");
    case JobDifference::normalization: return setting("normalization");
    case JobDifference::fitness: return setting("fitness measure");
    case JobDifference::TH: return setting("TH");
    case JobDifference::errorTolerance: return setting("error tolerance");
    case JobDifference::vectorLength:
      return "vector_length " + std::to_string(e.found) + ", not " + std::to_string(e.wanted);
    case JobDifference::trainingSet: return set("training");
    case JobDifference::validationSet: return set("validation");
    case JobDifference::testSet: return set("test");
    case JobDifference::setsToCarve: return "other sets to carve";
    case JobDifference::sampleNames: return "other sample names or labels";
    case JobDifference::sampleValues: return "other sample values";
    case JobDifference::binaryFilePages: return "other contents of binary sample file " + e.path;
    case JobDifference::fileSize: return std::to_string(e.found) + " bytes, not " + std::to_string(e.wanted);
    case JobDifference::fileContents: return "other contents";
    case JobDifference::networkLayout:
      return "network layer sizes " + std::to_string(e.found) + ", not " + std::to_string(e.wanted);
    case JobDifference::activations: return setting("activation code");
    case JobDifference::inputCoefficients: return "other input coefficients (shifts and scales)";
    case JobDifference::geneticOperators: return "other genetic operators or operator settings";
    // With 500 epochs done and an epoch count of 500, this reads "500 epochs done, and the epoch
    // count 500 leaves none to run".
    case JobDifference::epochsDone:
      return std::to_string(e.found) + " epochs done, and the epoch count " + std::to_string(e.wanted) +
             " leaves none to run";
  }
  // A value that matches no case ends here with an empty text. As the switch has no default, GCC
  // and Clang can warn when a new enumerator is left without a case.
  return "";
}

// A launcher variable's figure, "?" where it does not say.
std::string known(int32_t n) { return n >= 0 ? std::to_string(n) : std::string("?"); }

// A text as Python's repr shows a str: in single quotes (double ones when it
// holds a single quote and no double one), backslashes, the quote and control
// characters escaped.
std::string quoted(const std::string& text) {
  // A text such as it's goes into double quotes and needs no escape. One that holds both kinds of
  // quote stays in single quotes, and only its single quotes get a backslash.
  const bool doubleQuotes = text.find('\'') != std::string::npos && text.find('"') == std::string::npos;
  const char quote = doubleQuotes ? '"' : '\'';
  std::string out(1, quote);
  for (const char c : text) {
    // Plain char may be signed, which would make the bytes of a UTF-8 character negative and send
    // them into the control character branch. As unsigned values they are 0x80 or more and are
    // copied unchanged.
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '\\' || c == quote) {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      // Newline, carriage return and tab have short escapes and were handled above; the other
      // control characters become two hex digits, so byte 7 reads \x07.
      out += format("\\x%02x", u);
    } else {
      out += c;
    }
  }
  return out + quote;
}

// Values kept one a line, as a list of quoted texts: "'a', 'b'".
std::string quotedList(const std::string& lines) {
  std::string list;
  size_t start = 0;
  // The comparison includes the end of the text, so an empty last line still counts: a text ending
  // in a newline yields a final '' and an empty text yields a single ''. A caller that wants
  // nothing for an empty text has to test for it first.
  while (start <= lines.size()) {
    // When no newline is left, find gives npos, and the minimum turns that into the end of the
    // text. For "a" and "b" on two lines, end is 1 and then 3; start then becomes 4, past the size
    // of 3, and the loop stops.
    const size_t end = std::min(lines.find('\n', start), lines.size());
    list += (list.empty() ? "" : ", ") + quoted(lines.substr(start, end - start));
    start = end + 1;
  }
  return list;
}

// The text of the failure itself, without the rank of a job that stopped on it.
std::string failureText(const Error& e) {
  // This pointer borrows the characters of e.path, so it is good only while e lives. Several table
  // kinds keep a column name or an option value in path rather than a file name.
  const char* path = e.path.c_str();
  // The counts of these kinds are 32-bit figures.
  const int found = static_cast<int>(e.found);
  const int wanted = static_cast<int>(e.wanted);
  // Some of these texts end in a newline and others do not, and a few begin with a space. Callers
  // that need exactly one clean line, such as reasonText and errorSentence, trim the result
  // themselves.
  switch (e.kind) {
    case ErrorKind::FileNotOpened: return format(" failed to open %s\n", path);
    case ErrorKind::ListNotOpened: return format("failed to open file: %s\n", path);
    case ErrorKind::ClassListsNotOpened: return format("failed to open %s %s files\n", path, e.otherPath.c_str());
    // The console says the same for both kinds; reasonText and errorSentence are where they are
    // told apart.
    case ErrorKind::NetworkNotLoaded:
    case ErrorKind::NetworkWithoutWeights: return format("failed to load network: %s\n", path);
    case ErrorKind::StartNetworkNotLoaded: return format("failed to load network: %s", path);
    case ErrorKind::SampleFileChanged: {
      // The words around the path come from sampleFileChangedText, so code that holds only those
      // two parts produces the same message.
      const TextAround words = sampleFileChangedText();
      return words.before + e.path + words.after;
    }
    case ErrorKind::FolderInUse: return "another training run is using this folder\n";
    case ErrorKind::NetworkNotSaved:
    case ErrorKind::FileNotWritten: return format("failed to save %s\n", path);
    case ErrorKind::FileVectorLengthDiffers:
      return format("fmt1.*: vector %s (lenght %d) is not equal to vector_length: %d", path, found, wanted);
    case ErrorKind::InlineVectorEmpty: return format("fmt2: vector %s has zero lenght", path);
    case ErrorKind::InlineVectorLengthDiffers:
      return format("fmt2: vector %s (lenght %d) is not equal to vector_length: %d", path, found, wanted);
    case ErrorKind::ArrayWidthDiffers:
      return format("%s: vectors of %d values, the run's vector_length is %d", path, found, wanted);
    case ErrorKind::NoSamplesLoaded: return " no files loaded.\n";
    case ErrorKind::NotTwoClassesLoaded: return format(" cls: %d loaded\n", found);
    case ErrorKind::ListEmpty: return format(" no files loaded from: %s.\n", path);
    case ErrorKind::InputLayerWider:
      return format(" input layer neurons %d are more than data dimension %d", found, wanted);
    case ErrorKind::PopulationTooSmall: return "population size must be at least 2\n";
    case ErrorKind::NoMutationChance: return "mutation chance must not be 0\n";
    case ErrorKind::OutOfMemory: return "out of memory\n";
    case ErrorKind::BuiltWithoutMpi:
      return format("rank %d: this vostek is built without MPI and cannot join a job of %d processes\n", e.rank,
                    e.ranks);
    case ErrorKind::PlaceDisagrees:
      // The strings made by known are temporaries that live until the end of the full expression,
      // so their c_str() pointers stay valid while format runs.
      return format("MPI puts this process at rank %d of %d, its launcher's variables at rank %s of %s\n", e.rank,
                    e.ranks, known(e.launcherRank).c_str(), known(e.launcherRanks).c_str());
    case ErrorKind::SettingsDiffer:
      return format("rank %d was given other settings than rank 0: %s\n", e.rank, differenceText(e).c_str());
    case ErrorKind::DataDiffers:
      return format("rank %d loaded other data than rank 0: %s\n", e.rank, differenceText(e).c_str());
    case ErrorKind::NetworkFileDiffers:
      return format("rank %d read another network file than rank 0: %s\n", e.rank, differenceText(e).c_str());
    // For this kind found is the number of seconds waited, not a count of items.
    case ErrorKind::JobNotStarted:
      return format("rank %d: the job did not start: MPI_Init did not return within %d s (one of its %d ranks "
                    "stopped or never started)\n",
                    e.rank, found, e.ranks);
    case ErrorKind::RankStoppedAnswering: return format("rank %d stopped answering\n", e.rank);
    case ErrorKind::CheckpointNotRead:
      return format("cannot read checkpoint %s: %s\n", path, std::strerror(e.errnoValue));
    case ErrorKind::CheckpointDamaged:
      return format("%s is not a whole checkpoint (cut short or changed): not loaded\n", path);
    case ErrorKind::CheckpointVersion:
      return format("checkpoint %s has format version %d; this vostek reads version %d\n", path, found, wanted);
    case ErrorKind::TableNotRead: return format("cannot read table %s: %s\n", path, std::strerror(e.errnoValue));
    case ErrorKind::TableNotText:
      // The byte position is printed from the 64-bit field and not from the narrowed found, since
      // a position in a large file can exceed 32 bits.
      return format("%s is not UTF-8 text (byte %lld is not)\n", path, static_cast<long long>(e.found));
    case ErrorKind::TableWithoutHeader: return format("%s has no header line\n", path);
    case ErrorKind::TableRowWidth:
      return format("%s line %lld has %d fields, the header %d\n", path, static_cast<long long>(e.line), found, wanted);
    case ErrorKind::TableColumnUnknown:
      // Here path is the column asked for and otherPath the list of columns. That list is printed
      // as it comes, while the asked name is quoted so that spaces and control characters in it
      // show.
      return format("unknown column %s (columns: %s)\n", quoted(e.path).c_str(), e.otherPath.c_str());
    case ErrorKind::TableColumnRepeated: return format("column %s appears %d times\n", quoted(e.path).c_str(), found);
    case ErrorKind::TableDropsLabel: return format("--drop %s is the label column\n", quoted(e.path).c_str());
    case ErrorKind::TableWithoutFeatures:
      return format("the table has no feature column besides %s\n", quoted(e.path).c_str());
    case ErrorKind::TableCellMissing:
      return format("missing value in column %s, row %lld\n", quoted(e.path).c_str(), static_cast<long long>(e.line));
    case ErrorKind::TableCellNotNumber:
      // The cell's own text travels in otherPath, its column in path and its row in line.
      return format("non-numeric value %s in column %s, row %lld\n", quoted(e.otherPath).c_str(),
                    quoted(e.path).c_str(), static_cast<long long>(e.line));
    case ErrorKind::TableCellBeyondRange:
      return format("value in column %s, row %lld is beyond the float32 range\n", quoted(e.path).c_str(),
                    static_cast<long long>(e.line));
    case ErrorKind::TableEmpty: return "the table has no rows\n";
    case ErrorKind::TableAllDropped: return "every row has a missing value: none is left\n";
    case ErrorKind::TableClassCount: {
      // quotedList would turn an empty text into '', which reads like one empty label, so the
      // empty case is handled before the call.
      const std::string values = e.otherPath.empty() ? std::string() : quotedList(e.otherPath);
      // Up to six distinct values are counted exactly, as in "has 3 distinct values ('a', 'b',
      // 'c')". Beyond six the message says only "more than 2" and closes the list with an
      // ellipsis.
      if (e.found > 6) {
        return format("label column has more than 2 distinct values (%s, ...); it needs exactly 2\n", values.c_str());
      }
      return format("label column has %d distinct values (%s); it needs exactly 2\n", found, values.c_str());
    }
    case ErrorKind::TablePositiveUnknown:
      return format("--positive %s is not a value of the label column (%s)\n", quoted(e.path).c_str(),
                    quotedList(e.otherPath).c_str());
    case ErrorKind::CheckpointDiffers:
      return format("checkpoint %s was made by another run: %s\n", path, differenceText(e).c_str());
  }
  return "";
}

}  // namespace

TextAround sampleFileChangedText() { return TextAround{"sample file ", " changed during the run\n"}; }

// Ends in a colon and a space because the text of the failure follows on the same line, as
// errorText shows.
std::string rankStoppedText(int32_t rank) { return format("rank %d of the job stopped: ", rank); }

std::string errorText(const Error& error) {
  // Only a rank above 0 is named. With stoppedRank 3 a lack of memory reads "rank 3 of the job
  // stopped: out of memory"; with 0 or a negative value the failure text stands alone.
  if (error.stoppedRank > 0) return rankStoppedText(error.stoppedRank) + failureText(error);
  return failureText(error);
}

// Returns one line that ends in a newline, or an empty string when there is nothing to say. Kinds
// without a wording of their own leave the switch and reuse errorText, cleaned up at the end.
std::string reasonText(const Error& e) {
  const char* path = e.path.c_str();
  // An errnoValue of 0 means that no system cause was recorded, so why stays empty and the cases
  // that depend on a cause test errnoValue first.
  const std::string why = e.errnoValue != 0 ? std::strerror(e.errnoValue) : "";
  // "LIST line N: " where the failure is in a list.
  const std::string at = e.list.empty() ? std::string()
                         : e.line > 0   ? format("%s line %lld: ", e.list.c_str(), static_cast<long long>(e.line))
                                        : e.list + ": ";
  switch (e.kind) {
    case ErrorKind::FileNotOpened:
    case ErrorKind::ListNotOpened: return format("cannot read list %s: %s\n", path, why.c_str());
    case ErrorKind::ClassListsNotOpened:
      // When found is 2 it was the second class list that could not be read, and its name is in
      // otherPath; any other value names the first list.
      return format("cannot read class list %s: %s\n", e.found == 2 ? e.otherPath.c_str() : path, why.c_str());
    case ErrorKind::NetworkNotLoaded:
    case ErrorKind::StartNetworkNotLoaded:
      // A recorded cause means that the file could not be read at all. Without one the contents
      // were at fault, and the next line describes the form a network file must have.
      if (e.errnoValue != 0) return format("cannot read network file %s: %s\n", path, why.c_str());
      return format("%s is not a network file (layer count and sizes, at least 2 layers, one output neuron)\n", path);
    case ErrorKind::NetworkWithoutWeights:
      return format("network file %s has no weights: train it first\n", path);
    case ErrorKind::InlineVectorEmpty:
      // A comma suggests that a row of a table was taken for a line of a list. This test comes
      // before the one on errnoValue, because otherwise a recorded cause would win and the hint
      // about --csv would be lost.
      if (e.path.find(',') != std::string::npos) {
        return format("%s'%s' is no sample file and no values follow it (a CSV table? "
                      "vostek train --csv reads one)\n",
                      at.c_str(), path);
      }
      if (e.errnoValue != 0) return format("%ssample file %s: %s\n", at.c_str(), path, why.c_str());
      return format("%s%s is no sample file (no .hea header, no numbers) and no values follow it\n", at.c_str(),
                    path);
    case ErrorKind::FileVectorLengthDiffers:
    case ErrorKind::InlineVectorLengthDiffers:
      // The counts are printed at their full 64 bits, and at puts the list and its line in front
      // when they are known.
      return format("%s%s has %lld values per vector, the data before it %lld\n", at.c_str(), path,
                    static_cast<long long>(e.found), static_cast<long long>(e.wanted));
    case ErrorKind::NetworkNotSaved:
    case ErrorKind::FileNotWritten:
      // Without a system cause the result is empty, so a caller must be ready for no text at all
      // from these two kinds.
      return e.errnoValue != 0 ? format("cannot write %s: %s\n", path, why.c_str()) : "";
    default: break;
  }
  // The others say it all already: their own text, as one line.
  std::string text = errorText(e);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // Trailing spaces and newlines are already gone; now the leading spaces go too, and exactly one
  // newline is put back. " no files loaded." followed by a newline comes out without its first
  // space. A text of blanks alone gives an empty string and not a bare newline.
  size_t start = text.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : text.substr(start) + "\n";
}

std::string trainingEventText(const TrainingEvent& event) { return std::visit(EventText{}, event); }

// Lines are left out rather than shown as 0.00: without true positives there is no sensitivity or
// positive predictive line, and without true negatives no specificity or negative predictive line.
// With TP 0, TN 5, FP 1 and FN 2, the specificity, negative predictive and accuracy lines remain.
// If all four counts are zero the result is empty.
std::string statisticsLinesText(const ConfusionCounts& c) {
  const ClassStatistics s = classStatistics(c);
  std::string text;
  if (c.TP != 0) text += format("   sensitivity: %.2f\n", d(s.sensitivity));
  if (c.TN != 0) text += format("   specificity: %.2f\n", d(s.specificity));
  if (c.TP != 0) text += format("   +predictive: %.2f\n", d(s.positivePredictive));
  if (c.TN != 0) text += format("   -predictive: %.2f\n", d(s.negativePredictive));
  if (c.TP != 0 || c.TN != 0 || c.FN != 0 || c.FP != 0) text += format("      accuracy: %.2f\n", d(s.accuracy));
  return text;
}

std::string classificationEventText(const ClassificationEvent& event) {
  return std::visit(ClassificationEventText{}, event);
}

std::string verdictText(const std::string* folder, const std::string& fileName, float output, int32_t decided,
                        int32_t label) {
  // A null folder means that no folder line is wanted; otherwise the folder gets a line of its own
  // above the sample.
  std::string text = folder == nullptr ? std::string() : format(" %s\n", folder->c_str());
  text += format("  %s   %f   cls %d  ", fileName.c_str(), d(output), decided);
  // Unlabelled Samples get no verdict; any other label is right or wrong.
  if (label == 0) return text + "\n";
  return text + (label == decided ? "+\n" : "-\n");
}

std::string usageText() {
  // The adjacent literals join into a single text whose last line has no newline, so whoever
  // prints it has to end that line.
  return " argv[1] t-train, r-run\n"
         " argv[2] network conf file\n"
         " argv[3] cls1 files [0.9]\n"
         " argv[4] cls2 files [0.1]\n"
         " argv[5] epochs num\n"
         " argv[6] [population size 50]\n"
         " argv[7] [crossover chance 2]\n"
         " argv[8] [mutation chance 1000]\n"
         "  argv[9] [validation class]\n"
         "  argv[10] [test class]\n"
         "  argv[11] [validation TH 0.5]\n"
         "  argv[12] [validation type [mse]]\n"
         " argv[13] [normalization]: [0-no], 1-minmax, 2-zscore, 3-softmax, 4-energy\n"
         " argv[14] [error tolerance cls] +- 0.05 default\n\n"
         " argv[1] r-run\n"
         " argv[2] network conf file\n"
         " argv[3] cls files\n"
         " argv[4] [validation TH 0.5]\n"
         " argv[5] [normalization]: [0-no], 1-minmax, 2-zscore, 3-softmax, 4-energy\n\n"
         "  vostek.exe t net.nn cls1 cls2 3000 [50] [crossover rate] [mutation rate] "
         "[tst.txt][val.txt][TH [0.5]][vtype [mse]] [normalization [0]] [err [0.05]] \n"
         "  vostek.exe r net.nn testcls [TH [0.5]] [normalization [0]]";
}

std::string unknownModeText() { return "argv[1] t-train, r-run\n"; }

std::string writeErrorText(int reason) {
  return format("vostek: write error on standard output: %s\n", std::strerror(reason));
}

// Strips spaces and newlines from the front but only newlines from the back; anything inside, line
// breaks included, stays. A text with nothing else in it gives an empty string.
std::string sentenceOf(const std::string& consoleText) {
  const size_t start = consoleText.find_first_not_of(" \n");
  if (start == std::string::npos) return "";
  // The first kept character is neither a space nor a newline, so the loop below stops there at
  // the latest and the length taken is never zero.
  size_t end = consoleText.size();
  while (end > start && consoleText[end - 1] == '\n') --end;
  return consoleText.substr(start, end - start);
}

std::string errorSentence(const Error& error) {
  std::string text = sentenceOf(errorText(error));
  // errorText words this kind exactly like NetworkNotLoaded, so the explanation is added here,
  // after sentenceOf has removed the newline that would otherwise split the sentence.
  if (error.kind == ErrorKind::NetworkWithoutWeights) {
    text += ": the file holds layer sizes but no weights (a network to train, not to classify with)";
  }
  return text;
}

// Gives a sentence only for the events that count as warnings and nullopt for the others. A
// SetCarved event is one only when nothing moved; after a successful carve it falls through to
// nullopt.
std::optional<std::string> warningSentence(const TrainingEvent& event) {
  if (const auto* e = std::get_if<InputLayerNarrower>(&event)) return sentenceOf(narrowerText(*e));
  if (const auto* e = std::get_if<CheckListUnusable>(&event)) return sentenceOf(unusableText(*e));
  if (const auto* e = std::get_if<SetCarved>(&event)) {
    if (!e->moved) return sentenceOf(notCarvedText);
  }
  return std::nullopt;
}

// The names are string literals, so the pointer stays valid for the whole program and the caller
// frees nothing. A value outside the cases gives an empty name, not a null pointer.
const char* setName(SetKind kind) {
  switch (kind) {
    case SetKind::training: return "training";
    case SetKind::validation: return "validation";
    case SetKind::test: return "test";
  }
  return "";
}

// ---- The named commands ----------------------------------------------------------

namespace {

const char trainUsage[] =
    "vostek train --network FILE --class1 LIST --class2 LIST [--epochs N] [options]";
// The line breaks are set by hand, because commandHelpText prints this text as it stands and wraps
// nothing.
const char trainAbout[] =
    "Trains the network of FILE on the class lists (class 1: target 0.9, class 2: target 0.1)\n"
    "as mode t does, writing it back over FILE, the best validation pass's network to\n"
    "maxacur.nn, the validation trace to macurtrace.txt and the set listing to dbgsets.txt.\n"
    "Press q to stop; q and a terminating signal (TERM, INT, HUP, ...) write a checkpoint,\n"
    "and --resume goes on from it exactly as the run would have gone on.";

const char classifyUsage[] = "vostek classify --network FILE --list LIST [options]";
const char classifyAbout[] =
    "Classifies every sample of LIST with the trained network of FILE, as mode r does: one\n"
    "line per sample (output, class, + or - when the line names a class), then the\n"
    "statistics of the labelled samples.";


}  // namespace

// Each entry holds the name without its dashes, the placeholder of its value, the help and the
// default. An empty placeholder marks a switch such as quiet, and an empty default leaves out the
// "(default: ...)" part. The entries are printed in this order, and the defaults here are only
// words: no setting is made from them in this function.
std::vector<OptionText> trainOptionTexts() {
  return {
      {"network", "FILE", "the network file to train (layer sizes, and weights or none)", ""},
      {"class1", "LIST", "class list of class 1 (the positive class)", ""},
      {"class2", "LIST", "class list of class 2", ""},
      {"csv", "TABLE", "a CSV or TSV table instead of the class lists (one row a sample)", "none"},
      {"label", "COLUMN", "the table's class column (two values)", ""},
      {"positive", "VALUE", "the label of class 1", "the second in sorted order, numeric when both are numbers"},
      {"drop", "COLUMN", "a column of the table that is no feature (repeatable, or COLUMN,COLUMN)", ""},
      {"missing", "RULE", "a missing cell (empty, NA, NaN, null, none, ?): refuse, drop-row, or mean (of its "
                          "column over the training table)",
       "refuse"},
      {"validation", "LIST", "validation list (one that gives no samples: carved); with --csv a table or carve",
       "none"},
      {"test", "LIST", "test list (likewise)", "none"},
      {"epochs", "N", "epochs to run in all (a resumed run counts those done); -1: until the stop rule", "1000"},
      {"population", "N", "population size, at least 2", "50"},
      {"crossover", "N", "crossover chance, 1 in N per gene vector (1 or less: always)", "2"},
      {"mutation", "N", "mutation chance, 1 in N per child (not 0)", "1000"},
      {"normalization", "NAME", "none, minmax, zscore, sigmoidal, energy, range_zscore (or code 0-5)", "none"},
      {"fitness", "NAME", "mse, accuracy, gmean, fowlkes_mallows, gmean_acc, gmean_all, f1, f1.5, f3 (or 0-8)",
       "mse"},
      {"threshold", "TH", "decision threshold: an output above TH is class 1", "0.5"},
      {"tolerance", "X", "stop rule: class means within X of 0.9 and 0.1 for five epochs", "0.05"},
      {"selection", "NAME", "parent selection: roulette (by fitness share) or tournament", "roulette"},
      {"tournament-size", "N", "tournament: the fittest of N uniform picks, at least 2", "2"},
      {"elitism", "N", "0: the fittest of the drawn size survive and parent; N: all parent, N fittest stay", "0"},
      {"crossover-operator", "NAME", "cuts (one or two points per child) or uniform (gene by gene)", "cuts"},
      {"mutation-operator", "NAME", "bitflip, or step (one neuron's weights moved by a random step)", "bitflip"},
      {"step-size", "X", "step mutation: the step's scale at level 0", "0.1"},
      {"step-rule", "NAME", "step mutation's level: fixed, self_adaptive or one_fifth", "fixed"},
      {"stagnation", "NAME", "none, grow (population by half) or restart, after --patience epochs of no rise",
       "none"},
      {"patience", "N", "epochs without a rise of the best fitness before growing or restarting", "50"},
      {"growth-limit", "N", "grow: up to N times the first population", "4"},
      {"checkpoint", "FILE", "where checkpoints are written", "FILE of --network, .checkpoint added"},
      {"checkpoint-every", "N", "also write a checkpoint every N epochs (0: only when stopped)", "0"},
      {"resume", "FILE", "go on from this checkpoint (same network, data and settings)", "none"},
      {"progress", "N", "a progress line every N epochs when the output is no terminal", "100"},
      {"quiet", "", "no progress and no loading lines (the reports and errors stay)", ""},
      {"threads", "N", "threads for scoring (the results are the same on any number)", "0: every processor"},
  };
}

// A list of its own rather than a selection from the training options, since some help texts and
// defaults differ: label, for instance, has the default "none" here. A change to an option that
// both commands share has to be made in both lists.
std::vector<OptionText> classifyOptionTexts() {
  return {
      {"network", "FILE", "a trained network file (with its weights)", ""},
      {"list", "LIST", "the list of samples to classify", ""},
      {"csv", "TABLE", "a CSV or TSV table to classify instead (one row a sample, \"row N\" by its row)", "none"},
      {"label", "COLUMN", "the table's class column, for the statistics (two values)", "none"},
      {"positive", "VALUE", "the label of class 1", "the second in sorted order, numeric when both are numbers"},
      {"drop", "COLUMN", "a column of the table that is no feature (repeatable, or COLUMN,COLUMN)", ""},
      {"missing", "RULE", "a missing cell: refuse, drop-row, or mean (of its column)", "refuse"},
      {"threshold", "TH", "decision threshold: an output above TH is class 1", "0.5"},
      {"normalization", "NAME", "the per-vector method the network was trained with: none, energy, range_zscore",
       "none"},
  };
}

std::string commandHelpText(const std::string& command, const std::vector<OptionText>& options) {
  // Any command other than "train" gets the usage and description of classify, so a third command
  // would need a branch of its own.
  const bool train = command == "train";
  std::string text = std::string("usage: ") + (train ? trainUsage : classifyUsage) + "\n\n" +
                     (train ? trainAbout : classifyAbout) + "\n\noptions:\n";
  size_t width = 0;
  // Builds the left column in one place, so the width measured in the first loop is the width
  // printed in the second.
  auto left = [](const OptionText& o) { return "--" + o.name + (o.value.empty() ? "" : " " + o.value); };
  for (const OptionText& o : options) width = std::max(width, left(o).size());
  for (const OptionText& o : options) {
    std::string line = "  " + left(o);
    // No entry is longer than width, so the unsigned subtraction cannot wrap. With a width of 20,
    // "--list LIST" has 11 characters and gets 13 spaces; with the 2 in front, the help starts
    // after 26 characters, as on every other line.
    line.append(width + 4 - left(o).size(), ' ');
    line += o.help;
    if (!o.defaultValue.empty()) line += " (default: " + o.defaultValue + ")";
    text += line + "\n";
  }
  std::string help = "  -h, --help";
  // This text already includes its 2 leading spaces, hence width + 6 for the same column. It is 12
  // characters long, so width must be at least 6 or the unsigned subtraction wraps; "--network
  // FILE" alone, present in both option lists, has 14.
  help.append(width + 6 - help.size(), ' ');
  return text + help + "this text\n";
}

std::string toolHelpText() {
  return "usage: vostek COMMAND [options]   (vostek COMMAND --help for its options)\n"
      "\n"
      "commands:\n"
      "  train       train a network on two class lists; checkpoints, --resume, progress\n"
      "  classify    classify a list with a trained network\n"
      "\n"
      "the modes of earlier releases, kept as they were:\n"
      "  vostek t net.nn cls1 cls2 epochs [...]   train (run vostek alone for its positions)\n"
      "  vostek r net.nn list [TH] [normalization]   classify\n"
      "  Mode t starts from a random population even when net.nn holds trained weights,\n"
      "  and writes the network it ends with over net.nn; to train further, use\n"
      "  vostek train --resume with the checkpoint of the run.\n"
      "\n"
      "  -h, --help     this text\n"
      "  --version      the version\n";
}

std::string versionText(const char* version) { return format("vostek %s\n", version); }

// Returns the bare refusal without a newline; commandRefusalText adds the command in front and the
// pointer to --help behind. What value and detail hold depends on the fault: value is what was
// typed in most cases but the placeholder for needsValue, and detail is the lower limit for below
// and the accepted names for noneOf.
std::string optionRefusalText(OptionFault fault, const std::string& name, const std::string& value,
                              const std::string& detail, int32_t highestCode) {
  const std::string option = "--" + name;
  switch (fault) {
    // This argument is no option, so name is shown without the dashes that option puts in front.
    case OptionFault::unexpected: return "unexpected argument '" + name + "' (every setting is a named option)";
    case OptionFault::unknown: return "unknown option " + option;
    case OptionFault::takesNoValue: return option + " takes no value";
    case OptionFault::needsValue: return option + " needs a value (" + value + ")";
    case OptionFault::required: return option + " is required";
    case OptionFault::notWholeNumber: return option + ": '" + value + "' is not a whole number";
    case OptionFault::below: return option + ": " + value + " is below " + detail;
    case OptionFault::notNumber: return option + ": '" + value + "' is not a number";
    case OptionFault::noneOf:
      return option + ": '" + value + "' is none of " + detail +
             (highestCode >= 0 ? format(" (or a code 0 ... %d)", highestCode) : std::string());
    case OptionFault::unknownName: return option + ": '" + value + "' is not a name it takes";
    case OptionFault::noChance: return option + ": 0 is no chance (1 in 0)";
  }
  return option;
}

// With the command train and the refusal "--epochs is required", the line reads "vostek train:
// --epochs is required (see vostek train --help)".
std::string commandRefusalText(const std::string& command, const std::string& refusal) {
  return "vostek " + command + ": " + refusal + " (see vostek " + command + " --help)\n";
}

std::string commandFailureText(const std::string& command, const std::string& reason) {
  // Works on a copy, as the reason may end in no newline, one or several; all are taken off and a
  // single one is put back.
  std::string line = reason;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return "vostek " + command + ": " + line + "\n";
}

// int64_t is long on some platforms and long long on others, while %lld needs long long, hence the
// cast.
std::string tableRowName(int64_t row) { return format("row %lld", static_cast<long long>(row)); }

// Builds the line from the parts that are known and ends it without a newline, so the caller
// decides how the line is finished or replaced.
std::string progressLineText(const ProgressFigures& p) {
  // An epoch total of 0 or less, such as the -1 that runs until the stop rule, has no end to show,
  // so only the epoch reached is printed.
  std::string text = p.epochs > 0 ? format("epoch %d/%d", p.epoch, p.epochs) : format("epoch %d", p.epoch);
  text += format("  fit %.2f", d(p.bestFitness));
  if (p.validated) text += format("  validation %.2f (epoch %d)", d(p.bestValidation), p.bestValidationEpoch);
  // A negative rate stands for one that is not known and is left out; a rate of 0 is still shown.
  if (p.rate >= 0.0) text += format("  %.1f epochs/s", p.rate);
  if (p.secondsLeft >= 0) {
    const long long left = p.secondsLeft;
    // 3725 seconds give 3725 / 3600 = 1 hour, 62 % 60 = 2 minutes and 5 seconds, shown as 1:02:05.
    // Hours are not wrapped into days, so 100 hours read 100:00:00.
    text += format("  %lld:%02lld:%02lld left", left / 3600, left / 60 % 60, left % 60);
  }
  return text;
}

std::string stopHintText(const std::string& checkpoint) {
  return "press q to stop; a checkpoint goes to " + checkpoint + "\n";
}

std::string stoppedBySignalText(int signal, SignalEnd how, const std::string& checkpoint) {
  switch (how) {
    // Leaves the switch for the return at the end, the only one of the three texts that names the
    // checkpoint and how to go on from it.
    case SignalEnd::checkpointWritten: break;
    case SignalEnd::checkpointNotWritten:
      return format("vostek train: stopped by signal %d; no checkpoint was written to go on with\n", signal);
    case SignalEnd::runFinished:
      return format("vostek train: stopped by signal %d after the last epoch, the run finished first\n", signal);
  }
  return format("vostek train: stopped by signal %d; go on with --resume %s\n", signal, checkpoint.c_str());
}
