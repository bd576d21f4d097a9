#include "net/fitness.h"

#include <cmath>
#include <algorithm>
#include <cstddef>

#include "net/propagate.h"

namespace {

constexpr float class1Target = 0.9f;
constexpr float class2Target = 0.1f;

// The F-measure (1 + b^2) P R / (b^2 P + R) with P = ppv, R = se, written as
// factor * se * ppv / (se + weight * ppv) and evaluated left to right in float32.
float fMeasure(float factor, float weight, float se, float ppv) {
  if (se == 0.0f || ppv == 0.0f) return 0.0f;
  const float numerator = factor * se * ppv;
  const float denominator = se + weight * ppv;
  return numerator / denominator;
}

// Mean of a class's outputs over the member list at index, 0 when there is no such list.
float classMean(float sum, const DataSet& set, size_t index) {
  if (index >= set.classIndex.size()) return 0.0f;
  return sum / static_cast<float>(set.classIndex[index].size());
}

}  // namespace

void tallyOutput(ScoreTally& tally, int32_t label, float y, float TH) {
  ++tally.n;
  if (label == 1) {
    tally.sum1 = tally.sum1 + y;
    const float d = class1Target - y;
    tally.sumSq = tally.sumSq + d * d;
  } else if (label == 2) {
    tally.sum2 = tally.sum2 + y;
    const float d = class2Target - y;
    tally.sumSq = tally.sumSq + d * d;
  } else {
    return;
  }
  tallyDecision(tally.counts, label, decideClass(y, TH));
}

float fitnessOf(int32_t validationType, const ClassStatistics& r, float mse) {
  const float se = r.sensitivity;
  const float sp = r.specificity;
  const float ppv = r.positivePredictive;
  const float npv = r.negativePredictive;
  const float acc = r.accuracy;
  // Each product is stored as float32 before the power is taken.
  float product;
  switch (validationType) {
    case 1:
      return acc;
    case 2:
      product = se * sp;
      return powf(product, 0.5f);
    case 3:
      product = se * ppv;
      return powf(product, 0.5f);
    case 4:
      product = se * sp * acc;
      return powf(product, 1.0f / 3.0f);
    case 5:
      product = se * sp * ppv * npv * acc;
      return powf(product, 0.2f);
    case 6:
      return fMeasure(2.0f, 1.0f, se, ppv);
    case 7:
      return fMeasure(3.25f, 2.25f, se, ppv);
    case 8:
      return fMeasure(10.0f, 9.0f, se, ppv);
    default:
      return 1.0f / mse;
  }
}

void finishEvaluation(const ScoreTally& tally, const DataSet& set, int32_t validationType,
                      EvaluationResult& result) {
  const float mse = tally.sumSq / static_cast<float>(tally.n);

  // The labels list says which member list belongs to which class.
  const size_t labelCount = set.labels.size();
  const size_t class1List = (labelCount > 0 && set.labels[0] == 1) ? 0 : 1;
  const size_t class2List = (labelCount > 1 && set.labels[1] == 2) ? 1 : 0;
  result.meanOutput1 = classMean(tally.sum1, set, class1List);
  result.meanOutput2 = classMean(tally.sum2, set, class2List);

  const ClassStatistics ratios = classRatios(tally.counts);
  result.counts = tally.counts;
  result.statistics = ratiosToPercentages(ratios);
  result.fitness = fitnessOf(validationType, ratios, mse);
}

void evaluateNetwork(const Network& network, const DataSet& set, float TH, int32_t validationType,
                     float* work, EvaluationResult& result) {
  ScoreTally tally;
  for (const Sample* sample : set.entries) {
    if (sample == nullptr) continue;  // moved to another set
    float y = 0.0f;
    propagate(network, sample->data, &y, work);
    tallyOutput(tally, sample->label, y, TH);
  }
  finishEvaluation(tally, set, validationType, result);
}

