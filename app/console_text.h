#pragma once
// The console text of both modes: every message exactly as the tool prints it.
#include <string>

#include "net/class_statistics.h"
#include "platform/error.h"
#include "training/events.h"

// Returns the text the tool ends with for error, with its leading blanks and its
// line break where it has them (some have none: the message is the last text).
std::string errorText(const Error& error);

// Returns the text of a training event (some end without a line break: the
// next event finishes the line).
std::string trainingEventText(const TrainingEvent& event);

// Returns run mode's statistics lines, each only when its guard holds (no line
// at all when every tally is 0).
std::string statisticsLinesText(const ConfusionCounts& counts);
