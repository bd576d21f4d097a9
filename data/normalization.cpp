/*
 * Rescales one sample vector in place while its list loads. normalizeVectorAtLoad picks the method
 * by code and hands the vector to energyNormalize or scaleVectorToRange, which gets its bounds
 * from vectorMinMax.
 */
#include "data/normalization.h"

#include <cmath>

const char* normalizationNames(int32_t code) {
  static const char* const names[] = {nullptr, "minmax", "zscore", "sigmoidal", "energy"};
  return (code >= 1 && code <= 4) ? names[code] : nullptr;
}

void vectorMinMax(const float* values, int32_t count, float& min, float& max) {
  // Reads values[0] without a check, so the caller has to rule out an empty vector.
  min = max = values[0];
  for (int32_t i = 1; i < count; ++i) {
    if (values[i] > max) max = values[i];
    if (values[i] < min) min = values[i];
  }
}

void scaleVectorToRange(float* values, int32_t length, float a, float b) {
  if (length <= 0) return;
  float min, max;
  vectorMinMax(values, length, min, max);
  const float range = max - min;
  // With max equal to min, the factor below would divide by zero.
  if (range == 0.0f) {
    for (int32_t i = 0; i < length; ++i) values[i] = a;
    return;
  }
  // Evaluated in double, in this order, then rounded once to float32.
  const double factor = (static_cast<double>(b) - static_cast<double>(a)) / static_cast<double>(range);
  // With a = 0.1 and b = 0.9, the values 2, 4, 6 give factor 0.8 / 4 = 0.2 and become about 0.1,
  // 0.5, 0.9.
  for (int32_t i = 0; i < length; ++i) {
    values[i] = static_cast<float>(static_cast<double>(a) +
                                   factor * (static_cast<double>(values[i]) - static_cast<double>(min)));
  }
}

void energyNormalize(float* values, int32_t length) {
  float sum = 0.0f;
  for (int32_t i = 0; i < length; ++i) {
    const float square = values[i] * values[i];
    sum = sum + square;
  }
  float norm = std::sqrt(sum);
  // Also catches tiny nonzero values whose squares all underflow to zero; they stay unchanged too.
  if (norm == 0.0f) norm = 1.0f;
  for (int32_t i = 0; i < length; ++i) values[i] = values[i] / norm;
}

void normalizeVectorAtLoad(float* values, int32_t length, int32_t method) {
  if (method == normalizationEnergy) {
    energyNormalize(values, length);
  } else if (method == normalizationRange) {
    scaleVectorToRange(values, length, rangeLowerBound, rangeUpperBound);
  }
}
