#include "net/sigmoid.h"

#include <cmath>

float sigmoid(float x) {
  const float negated = -x;
  const float e = expf(negated);
  // Only e and the quotient are rounded to float32; 1 + e is formed in double
  // (exact for every e of interest), so sigmoid(2) is the nearest float, 0.8807971.
  return static_cast<float>(1.0 / (1.0 + static_cast<double>(e)));
}
