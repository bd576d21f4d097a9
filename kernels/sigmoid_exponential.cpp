#include "kernels/sigmoid_exponential.h"

#include <cmath>

namespace sigmoid_exponential {

namespace {

struct Table {
  alignas(64) double powers[tableSize];
};

Table makeTable() {
  Table table{};
  for (int i = 0; i < tableSize; ++i) {
    // In long double where that is wider, so that each entry is (nearly always)
    // the correctly rounded double.
    table.powers[i] = static_cast<double>(std::exp2(static_cast<long double>(i) / tableSize));
  }
  return table;
}

}  // namespace

const double* exponentialTable() {
  static const Table table = makeTable();
  return table.powers;
}

}  // namespace sigmoid_exponential
