#pragma once
// Turning network outputs into class decisions and the decisions into the five
// percentages both modes report. Class 1 is the positive class.
#include <cstdint>

// Returns 1 when output > TH (strictly), otherwise 2; an output equal to TH or NaN gives 2.
inline int32_t decideClass(float output, float TH) { return output > TH ? 1 : 2; }

// Tallies of labelled decisions: TP label 1 called 1, TN label 2 called 2,
// FN label 1 called 2, FP label 2 called 1.
struct ConfusionCounts {
  int32_t TP = 0;
  int32_t TN = 0;
  int32_t FN = 0;
  int32_t FP = 0;
};

// Percentages 0 ... 100; a value whose guard fails (see classRatios) is 0.
struct ClassStatistics {
  float sensitivity = 0.0f;
  float specificity = 0.0f;
  float positivePredictive = 0.0f;
  float negativePredictive = 0.0f;
  float accuracy = 0.0f;
};

// Adds 1 to the tally matching label and decided class; labels other than 1 and 2 count nowhere.
inline void tallyDecision(ConfusionCounts& counts, int32_t label, int32_t decided) {
  if (label == 1) {
    if (decided == 1)
      ++counts.TP;
    else if (decided == 2)
      ++counts.FN;
  } else if (label == 2) {
    if (decided == 2)
      ++counts.TN;
    else if (decided == 1)
      ++counts.FP;
  }
}

// Returns the five ratios 0 ... 1 as float32 (int tallies, each sum formed in int):
// se TP/(TP+FN) and ppv TP/(TP+FP) when TP != 0, sp TN/(TN+FP) and npv TN/(TN+FN)
// when TN != 0, accuracy (TP+TN)/(all four) when any tally != 0; 0 otherwise.
ClassStatistics classRatios(const ConfusionCounts& counts);

// Returns each ratio * 100.0f, stored as float32.
ClassStatistics ratiosToPercentages(const ClassStatistics& ratios);

// Returns the percentages of the tallies: ratiosToPercentages(classRatios(counts)).
ClassStatistics classStatistics(const ConfusionCounts& counts);
