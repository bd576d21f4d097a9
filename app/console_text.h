#pragma once
// The console text of both modes: every message exactly as the tool prints it.
#include <string>

#include "net/class_statistics.h"
#include "platform/error.h"
#include "training/events.h"

// The words of a console text before and after the value it names.
struct TextAround {
  std::string before;
  std::string after;
};

// Returns the words of SampleFileChanged around the file's path (for the bus
// error handler, which writes them without formatting).
TextAround sampleFileChangedText();

// Returns the words that name another rank of a job before the text of a
// failure it ended on ("rank %d of the job stopped: ").
std::string rankStoppedText(int32_t rank);

// Returns the text the tool ends with for error, with its leading blanks and its
// line break where it has them (some have none: the message is the last text).
std::string errorText(const Error& error);

// Returns one line (with its line break) that says why error happened where
// the tool's own text is terse: the file, the system's reason, the list line.
// Empty for an error whose text says it all. The named commands print it in
// place of errorText; modes t and r add it on standard error.
std::string reasonText(const Error& error);

// Returns the text of a training event (some end without a line break: the
// next event finishes the line).
std::string trainingEventText(const TrainingEvent& event);

// Returns run mode's statistics lines, each only when its guard holds (no line
// at all when every tally is 0).
std::string statisticsLinesText(const ConfusionCounts& counts);
