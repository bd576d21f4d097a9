#pragma once
// Scoring a network on a data set: the fitness the genetic optimizer maximizes,
// the five classification percentages and the mean output of each class.
// Targets: 0.9 for class 1, 0.1 for class 2.
#include <cstddef>
#include <cstdint>

#include "data/dataset.h"
#include "net/class_statistics.h"
#include "net/network.h"

// The fitness measures, by the code the command line takes ("mse" reads as 0).
// Rows 2 to 5 are roots of products of the ratios, 6 to 8 F-measures of
// precision and recall; every other code is 1 / mse, like 0.
enum FitnessMeasure : int32_t {
  fitnessInverseMse = 0,
  fitnessAccuracy = 1,
  fitnessSensitivitySpecificity = 2,  // (se * sp)^0.5
  fitnessSensitivityPrecision = 3,    // (se * ppv)^0.5
  fitnessSeSpAcc = 4,                 // (se * sp * acc)^(1/3)
  fitnessAllRatios = 5,               // (se * sp * ppv * npv * acc)^0.2
  fitnessF1 = 6,
  fitnessF15 = 7,
  fitnessF3 = 8,
};

// Returns the formula of a FitnessMeasure code as front ends show it ("1/mse",
// "accuracy", "sqrt(se*sp)", ...), or nullptr for a code beyond 0 ... 8.
const char* fitnessMeasureName(int32_t measure);

struct EvaluationResult {
  float fitness = 0.0f;
  ClassStatistics statistics;  // percentages
  ConfusionCounts counts;
  float meanOutput1 = 0.0f;  // mean output over the class-1 members of the set
  float meanOutput2 = 0.0f;  // mean output over the class-2 members
};

// The weights of a weighted tally, summed in double in slot order: with every
// weight 1 they are the counts themselves, exactly (below 2^53).
struct WeightedCounts {
  double n = 0.0;          // weights of the slots counted in n
  double positives = 0.0;  // weights of label-1 samples
  double negatives = 0.0;  // weights of label-2 samples
  double TP = 0.0;         // weights of label-1 samples called 1
  double FP = 0.0;         // weights of label-2 samples called 1
};

// Running sums of one scoring pass, fed one output at a time in entry order.
// A weighted tally (tallyWeightedOutput) keeps the same n, class sums and
// counts, and its sumSq adds each squared error times the Sample's weight.
struct ScoreTally {
  int32_t n = 0;       // slots counted in the mean squared error
  float sumSq = 0.0f;  // squared errors of labels 1 and 2
  float sum1 = 0.0f;   // outputs of label-1 samples
  float sum2 = 0.0f;   // outputs of label-2 samples
  ConfusionCounts counts;
  WeightedCounts weighted;  // only a weighted tally adds to it
};

// Adds one sample's output y: label 1 adds y to sum1 and (0.9f - y)^2 to sumSq,
// label 2 adds y to sum2 and (0.1f - y)^2, each stored as float32; labels 1 and 2
// are tallied against decideClass(y, TH). Every label, 0 included, counts in n.
void tallyOutput(ScoreTally& tally, int32_t label, float y, float TH);

// Adds count outputs with their labels, in order: the same sums, bit for bit,
// and the same tallies as count calls of tallyOutput, with no branch per sample.
void tallyOutputs(ScoreTally& tally, const int32_t* labels, const float* outputs, size_t count, float TH);

// The weighted tallyOutput: the same n, class sums and counts; sumSq adds
// weight * (target - y)^2, and weighted the weight. Weight 1 adds to sumSq
// exactly what tallyOutput adds.
void tallyWeightedOutput(ScoreTally& tally, int32_t label, float y, float weight, float TH);

// count calls of tallyWeightedOutput in order, the same sums bit for bit.
void tallyWeightedOutputs(ScoreTally& tally, const int32_t* labels, const float* weights, const float* outputs,
                          size_t count, float TH);

// The ratios of a weighted tally's counts, each as classRatios takes them from
// integer counts (equal to them when every weight is 1).
ClassStatistics weightedRatios(const WeightedCounts& counts);

// Returns the fitness of measure (a FitnessMeasure code) from the ratios (0 ... 1)
// and mse; the F-measures are 0 when se or ppv is 0.
float fitnessOf(int32_t measure, const ClassStatistics& ratios, float mse);

// Fills result from a finished tally: the class means through set.labels (0 for a
// class whose member list is missing), the percentages and the fitness; for a
// weighted set the fitness is taken from the weighted sums (mse = sumSq over
// the weights), the means and percentages from the counts.
void finishEvaluation(const ScoreTally& tally, const DataSet& set, int32_t measure, EvaluationResult& result);

// Runs network (exactly one output neuron) on every non-empty slot of set, in
// order, and scores it into result (with the Samples' weights when the set is
// weighted); empty slots are skipped and not counted.
// work holds propagateWorkSize(network) floats. Allocates nothing.
void evaluateNetwork(const Network& network, const DataSet& set, float TH, int32_t measure, float* work,
                     EvaluationResult& result);
