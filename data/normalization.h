#pragma once
// Normalization methods and the per-vector normalizations applied while lists load.
//
//   code  name         while loading                  data-set coefficients in training
//   0     (none)       nothing                        none
//   1     "minmax"     nothing                        shift -min, scale 1/(max-min)
//   2     "zscore"     nothing                        shift -min, scale 1/sd
//   3     "sigmoidal"  nothing                        shift -min, scale 1/sd, sigmoid input
//   4     "energy"     energyNormalize                none
//   5     (none)       scaleVectorToRange(0.1, 0.9)   as for 2
// Any other code loads like 0 and computes coefficients like 2.
#include <cstdint>

enum NormalizationMethod : int32_t {
  normalizationNone = 0,
  normalizationMinMax = 1,
  normalizationZScore = 2,
  normalizationSigmoidal = 3,
  normalizationEnergy = 4,
  normalizationRange = 5,
};

// Bounds of method 5, as float32 constants.
constexpr float rangeLowerBound = 0.1f;
constexpr float rangeUpperBound = 0.9f;

// Returns the printed name of codes 1-4, nullptr for every other code.
const char* normalizationNames(int32_t code);

// Stores the smallest and largest of values[0 .. count-1] (count >= 1); a NaN never replaces either.
void vectorMinMax(const float* values, int32_t count, float& min, float& max);

// Maps the vector's own min to a and max to b linearly, in place; a constant vector becomes all a.
void scaleVectorToRange(float* values, int32_t length, float a, float b);

// Divides the vector in place by its Euclidean length; a zero vector stays unchanged.
void energyNormalize(float* values, int32_t length);

// Applies the load-time normalization of method (4: energy, 5: range 0.1-0.9, others: nothing).
void normalizeVectorAtLoad(float* values, int32_t length, int32_t method);
