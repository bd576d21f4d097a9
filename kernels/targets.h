/*
 * Declares the same four entry points for each instruction set: dense sums over a block, dense
 * sums into a single row, the in-place sigmoid, and the tally. Signatures match across the sets,
 * so the dispatcher can hold any of them in one type of function pointer and swap sets without
 * changing a caller. Inputs and weights are read-only; results go through outRows, out, values or
 * tallies. Only the portable set is declared off x86-64.
 */
#pragma once
// The kernels of each instruction set, for the dispatcher in kernels.cpp only.
// Each is entered only after kernelsFor has checked the CPU. Not part of the
// library's interface: callers go through kernelsFor and fastestKernels.
#include <cstddef>
#include <cstdint>

#include "kernels/kernels.h"

namespace kernel_targets {

// The row pointers in outRows are const, so a kernel writes the floats behind them but cannot
// redirect a row.
void denseBlockPortable(const float* const* inRows, int32_t inputs, const float* weights, int32_t neurons,
                        float* const* outRows);
// values is both input and output, so a caller that still needs the sums must copy them first.
size_t sigmoidPortable(float* values, size_t count);
// Takes one output row and an explicit count, where the block form takes a neuron count and a row
// for each.
void denseLongPortable(const float* const* inRows, int32_t inputs, const float* weights, float* out, size_t count);
void tallyLanesPortable(const int32_t* labels, const float* rows, const int32_t* offsets, size_t count, float TH,
                        LaneTallies& tallies);

#if defined(__x86_64__)
void denseBlockSse2(const float* const* inRows, int32_t inputs, const float* weights, int32_t neurons,
                    float* const* outRows);
size_t sigmoidSse2(float* values, size_t count);
void denseLongSse2(const float* const* inRows, int32_t inputs, const float* weights, float* out, size_t count);
void tallyLanesSse2(const int32_t* labels, const float* rows, const int32_t* offsets, size_t count, float TH,
                    LaneTallies& tallies);
// From here on the instructions are not part of baseline x86-64; a CPU without them stops with an
// illegal instruction.
void denseBlockAvx2(const float* const* inRows, int32_t inputs, const float* weights, int32_t neurons,
                    float* const* outRows);
size_t sigmoidAvx2(float* values, size_t count);
void denseLongAvx2(const float* const* inRows, int32_t inputs, const float* weights, float* out, size_t count);
void tallyLanesAvx2(const int32_t* labels, const float* rows, const int32_t* offsets, size_t count, float TH,
                    LaneTallies& tallies);
void denseBlockAvx512(const float* const* inRows, int32_t inputs, const float* weights, int32_t neurons,
                      float* const* outRows);
size_t sigmoidAvx512(float* values, size_t count);
void denseLongAvx512(const float* const* inRows, int32_t inputs, const float* weights, float* out, size_t count);
void tallyLanesAvx512(const int32_t* labels, const float* rows, const int32_t* offsets, size_t count, float TH,
                      LaneTallies& tallies);
#endif

}  // namespace kernel_targets
