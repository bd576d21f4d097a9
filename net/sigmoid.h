#pragma once
// The logistic sigmoid every forward pass agrees with, the plain one and the
// vector kernels alike: the argument negated as float32, the C library's expf,
// then 1 / (1 + e) rounded once to float32.
float sigmoid(float x);
