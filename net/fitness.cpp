#include "net/fitness.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "net/propagate.h"

namespace {

constexpr float class1Target = 0.9f;
constexpr float class2Target = 0.1f;

// sum + term with sum as the first operand. When both are NaN, x86 returns the
// first operand's payload; pinning the order makes every tally of the same
// outputs give the same bits, however the compiler lays out the loop.
inline float addTo(float sum, float term) {
#if defined(__x86_64__) && defined(__SSE2_MATH__)
  __asm__("addss %1, %0" : "+x"(sum) : "x"(term));
  return sum;
#else
  return sum + term;
#endif
}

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

// Stores a tally's three chains and adds the counts of count slots: seen and
// called1 are per label kind (0 others, 1, 2).
void finishChains(ScoreTally& tally, float sumSq, float sum1, float sum2, size_t count, const int32_t* seen,
                  const int32_t* called1) {
  tally.sumSq = sumSq;
  tally.sum1 = sum1;
  tally.sum2 = sum2;
  tally.n += static_cast<int32_t>(count);
  tally.counts.TP += called1[1];
  tally.counts.FN += seen[1] - called1[1];
  tally.counts.FP += called1[2];
  tally.counts.TN += seen[2] - called1[2];
}

}  // namespace

void tallyOutput(ScoreTally& tally, int32_t label, float y, float TH) {
  ++tally.n;
  if (label == 1) {
    tally.sum1 = addTo(tally.sum1, y);
    const float d = class1Target - y;
    tally.sumSq = addTo(tally.sumSq, d * d);
  } else if (label == 2) {
    tally.sum2 = addTo(tally.sum2, y);
    const float d = class2Target - y;
    tally.sumSq = addTo(tally.sumSq, d * d);
  } else {
    return;
  }
  tallyDecision(tally.counts, label, decideClass(y, TH));
}

void tallyOutputs(ScoreTally& tally, const int32_t* labels, const float* outputs, size_t count, float TH) {
  // Samples of other labels add +0.0f to the sums, which changes no sum: none of
  // them is ever -0.0f (they start at +0.0f, and only -0.0f + -0.0f gives -0.0f),
  // x + 0.0f is x for every other x, NaN payloads included. So the three chains
  // run without branches, each add in slot order as tallyOutput makes it.
  float sumSq = tally.sumSq;
  float sum1 = tally.sum1;
  float sum2 = tally.sum2;
  int32_t called1[3] = {0, 0, 0};  // per label 0 (others), 1, 2: decided class 1
  int32_t seen[3] = {0, 0, 0};
  for (size_t s = 0; s < count; ++s) {
    const int32_t label = labels[s];
    const float y = outputs[s];
    const int32_t kind = label == 1 ? 1 : label == 2 ? 2 : 0;
    const float target = kind == 1 ? class1Target : class2Target;
    const float d = target - y;
    const float square = d * d;
    sumSq = addTo(sumSq, kind != 0 ? square : 0.0f);
    sum1 = addTo(sum1, kind == 1 ? y : 0.0f);
    sum2 = addTo(sum2, kind == 2 ? y : 0.0f);
    seen[kind] += 1;
    called1[kind] += y > TH ? 1 : 0;
  }
  finishChains(tally, sumSq, sum1, sum2, count, seen, called1);
}

void tallyWeightedOutput(ScoreTally& tally, int32_t label, float y, float weight, float TH) {
  // One add path for both: the plain and the block tallies give the same bits.
  tallyWeightedOutputs(tally, &label, &weight, &y, 1, TH);
}

void tallyWeightedOutputs(ScoreTally& tally, const int32_t* labels, const float* weights, const float* outputs,
                          size_t count, float TH) {
  // As tallyOutputs, with each square times its weight (w * square is square
  // itself for w = 1, NaN payloads included); the weights' sums are double
  // chains in slot order, where adding 0.0 changes nothing.
  float sumSq = tally.sumSq;
  float sum1 = tally.sum1;
  float sum2 = tally.sum2;
  WeightedCounts w = tally.weighted;
  int32_t called1[3] = {0, 0, 0};
  int32_t seen[3] = {0, 0, 0};
  for (size_t s = 0; s < count; ++s) {
    const int32_t label = labels[s];
    const float y = outputs[s];
    const float weight = weights[s];
    const int32_t kind = label == 1 ? 1 : label == 2 ? 2 : 0;
    const float target = kind == 1 ? class1Target : class2Target;
    const float d = target - y;
    const float square = d * d;
    sumSq = addTo(sumSq, kind != 0 ? weight * square : 0.0f);
    sum1 = addTo(sum1, kind == 1 ? y : 0.0f);
    sum2 = addTo(sum2, kind == 2 ? y : 0.0f);
    seen[kind] += 1;
    const bool above = y > TH;
    called1[kind] += above ? 1 : 0;
    const double wide = weight;
    w.n += wide;
    w.positives += kind == 1 ? wide : 0.0;
    w.negatives += kind == 2 ? wide : 0.0;
    w.TP += kind == 1 && above ? wide : 0.0;
    w.FP += kind == 2 && above ? wide : 0.0;
  }
  tally.weighted = w;
  finishChains(tally, sumSq, sum1, sum2, count, seen, called1);
}

ClassStatistics weightedRatios(const WeightedCounts& c) {
  // The integer path's sums in the same order, here in double: exact for
  // integer weights, so weight 1 gives classRatios' floats.
  const double TP = c.TP, FP = c.FP, FN = c.positives - c.TP, TN = c.negatives - c.FP;
  auto ratio = [](double numerator, double denominator) {
    return static_cast<float>(numerator) / static_cast<float>(denominator);
  };
  ClassStatistics r;
  if (TP != 0.0) {
    r.sensitivity = ratio(TP, TP + FN);
    r.positivePredictive = ratio(TP, TP + FP);
  }
  if (TN != 0.0) {
    r.specificity = ratio(TN, TN + FP);
    r.negativePredictive = ratio(TN, TN + FN);
  }
  if (TP != 0.0 || TN != 0.0 || FN != 0.0 || FP != 0.0) r.accuracy = ratio(TP + TN, TP + TN + FP + FN);
  return r;
}

const char* fitnessMeasureName(int32_t measure) {
  switch (measure) {
    case fitnessInverseMse: return "1/mse";
    case fitnessAccuracy: return "accuracy";
    case fitnessSensitivitySpecificity: return "sqrt(se*sp)";
    case fitnessSensitivityPrecision: return "sqrt(se*ppv)";
    case fitnessSeSpAcc: return "cbrt(se*sp*acc)";
    case fitnessAllRatios: return "(se*sp*ppv*npv*acc)^(1/5)";
    case fitnessF1: return "F1";
    case fitnessF15: return "F1.5";
    case fitnessF3: return "F3";
  }
  return nullptr;
}

float fitnessOf(int32_t measure, const ClassStatistics& r, float mse) {
  const float se = r.sensitivity;
  const float sp = r.specificity;
  const float ppv = r.positivePredictive;
  const float npv = r.negativePredictive;
  const float acc = r.accuracy;
  // Each product is stored as float32 before the power is taken.
  float product;
  switch (measure) {
    case fitnessAccuracy: return acc;
    case fitnessSensitivitySpecificity: product = se * sp; return powf(product, 0.5f);
    case fitnessSensitivityPrecision: product = se * ppv; return powf(product, 0.5f);
    case fitnessSeSpAcc: product = se * sp * acc; return powf(product, 1.0f / 3.0f);
    case fitnessAllRatios: product = se * sp * ppv * npv * acc; return powf(product, 0.2f);
    case fitnessF1: return fMeasure(2.0f, 1.0f, se, ppv);
    case fitnessF15: return fMeasure(3.25f, 2.25f, se, ppv);
    case fitnessF3: return fMeasure(10.0f, 9.0f, se, ppv);
    default: return 1.0f / mse;
  }
}

void finishEvaluation(const ScoreTally& tally, const DataSet& set, int32_t measure, EvaluationResult& result) {
  const float count = set.weighted ? static_cast<float>(tally.weighted.n) : static_cast<float>(tally.n);
  const float mse = tally.sumSq / count;

  // The labels list says which member list belongs to which class.
  const size_t labelCount = set.labels.size();
  const size_t class1List = (labelCount > 0 && set.labels[0] == 1) ? 0 : 1;
  const size_t class2List = (labelCount > 1 && set.labels[1] == 2) ? 1 : 0;
  result.meanOutput1 = classMean(tally.sum1, set, class1List);
  result.meanOutput2 = classMean(tally.sum2, set, class2List);

  const ClassStatistics ratios = classRatios(tally.counts);
  result.counts = tally.counts;
  result.statistics = ratiosToPercentages(ratios);
  result.fitness = fitnessOf(measure, set.weighted ? weightedRatios(tally.weighted) : ratios, mse);
}

void evaluateNetwork(const Network& network, const DataSet& set, float TH, int32_t measure, float* work,
                     EvaluationResult& result) {
  ScoreTally tally;
  for (const Sample* sample : set.entries) {
    if (sample == nullptr) continue;  // moved to another set
    float y = 0.0f;
    propagate(network, sample->data, &y, work);
    if (set.weighted) {
      tallyWeightedOutput(tally, sample->label, y, sample->weight, TH);
    } else {
      tallyOutput(tally, sample->label, y, TH);
    }
  }
  finishEvaluation(tally, set, measure, result);
}
