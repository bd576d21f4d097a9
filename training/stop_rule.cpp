/*
 * Keeps the streak of epochs that stopRuleFires tests.
 */
#include "training/stop_rule.h"

#include <cmath>

void countStableEpoch(StopRule& rule, float mean1, float mean2, float errorTolerance) {
  const float miss1 = std::fabs(mean1 - 0.9f);
  const float miss2 = std::fabs(mean2 - 0.1f);
  if (miss1 <= errorTolerance && miss2 <= errorTolerance) {
    rule.stableEpochs = rule.stableEpochs + 1;
  } else {
    // A NaN mean also lands here, since its comparison is false.
    rule.stableEpochs = 0;
  }
}
