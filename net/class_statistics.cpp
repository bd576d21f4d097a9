/*
 * Turns integer tallies into ratios and then into percentages, as two separate steps so that
 * callers can also use the unscaled ratios.
 */
#include "net/class_statistics.h"

namespace {

// Both operands are converted before dividing, as an integer division would drop the fraction.
float ratio(int32_t numerator, int32_t denominator) {
  return static_cast<float>(numerator) / static_cast<float>(denominator);
}

bool anyTally(const ConfusionCounts& c) { return c.TP != 0 || c.TN != 0 || c.FN != 0 || c.FP != 0; }

}  // namespace

ClassStatistics classRatios(const ConfusionCounts& c) {
  // The guards sit on the numerators: a guarded ratio never divides by zero.
  ClassStatistics r;
  // TP 3, FN 1 and FP 2 give 0.75 and 0.6; with TP 0 both keep their initial 0.
  if (c.TP != 0) {
    r.sensitivity = ratio(c.TP, c.TP + c.FN);
    r.positivePredictive = ratio(c.TP, c.TP + c.FP);
  }
  if (c.TN != 0) {
    r.specificity = ratio(c.TN, c.TN + c.FP);
    r.negativePredictive = ratio(c.TN, c.TN + c.FN);
  }
  if (anyTally(c)) r.accuracy = ratio(c.TP + c.TN, c.TP + c.TN + c.FP + c.FN);
  return r;
}

ClassStatistics ratiosToPercentages(const ClassStatistics& r) {
  ClassStatistics p;
  p.sensitivity = r.sensitivity * 100.0f;
  p.specificity = r.specificity * 100.0f;
  p.positivePredictive = r.positivePredictive * 100.0f;
  p.negativePredictive = r.negativePredictive * 100.0f;
  p.accuracy = r.accuracy * 100.0f;
  return p;
}

ClassStatistics classStatistics(const ConfusionCounts& counts) { return ratiosToPercentages(classRatios(counts)); }
