#pragma once
// The training loop's convergence stop: the population's mean class outputs
// have stayed near their targets (0.9 and 0.1) for five epochs in a row.
#include <cstdint>

struct StopRule {
  int32_t stableEpochs = 0;  // consecutive epochs within the tolerance
};

// Number of stable epochs after which the next epoch ends the loop.
constexpr int32_t stableEpochsToStop = 5;

// Returns true when the loop must end now: five epochs in a row were stable.
// Tested after an epoch's scoring pass, before the epoch is counted.
inline bool stopRuleFires(const StopRule& rule) { return rule.stableEpochs == stableEpochsToStop; }

// Counts the epoch as stable when |mean1 - 0.9| <= errorTolerance and
// |mean2 - 0.1| <= errorTolerance (float32), and restarts the count otherwise.
void countStableEpoch(StopRule& rule, float mean1, float mean2, float errorTolerance);
