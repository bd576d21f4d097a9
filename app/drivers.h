#pragma once
// The two modes of the program. Each reads its own positions of the command
// line; fatal errors end the process with status 1.

struct ScorerSettings;

// Mode "t": trains the network of position 2 on the class lists of positions 3 and 4.
// Scores on every hardware thread with the neuron cache. Returns the exit status:
// 0, or 1 when the final save of the network file failed.
int runTraining(int argc, const char* const* argv);
// Mode "t" with the given scorer settings (thread count, neuron cache). Nothing
// printed or written depends on them. Returns as runTraining does.
int runTrainingWith(int argc, const char* const* argv, const ScorerSettings& scoring);
// Mode "r": classifies the list of position 3 with the network of position 2.
void runClassification(int argc, const char* const* argv);
