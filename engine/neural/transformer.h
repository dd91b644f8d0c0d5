#pragma once
// The arithmetic of the sentence model's forward pass, in 32-bit floats. Matrices are row-major
// float vectors; a weight matrix has one row per output.

#include <cstddef>
#include <vector>

namespace neural {

struct Tensor;

// Every row of `width` values normalised to mean 0 and variance 1, then scaled by `weight` and
// shifted by `bias` (an empty bias shifts nothing).
std::vector<float> layer_norm(const std::vector<float>& x, std::size_t width, const std::vector<float>& weight,
                              const std::vector<float>& bias);

// y[r][o] = x[r] . W[o] x scale[o] + bias[o] for the `rows` rows of `inputs` values; the scale is
// the row scale of a quantized W, else 1; an empty bias adds nothing.
std::vector<float> linear(const std::vector<float>& x, std::size_t rows, std::size_t inputs, const Tensor& weight,
                          std::size_t outputs, const std::vector<float>& bias);

// The Gaussian error linear unit, with erf by Abramowitz and Stegun 7.1.26.
float gelu(float v);

// Dot product of two float rows; partial sums in 32-bit floats.
float dot(const float* a, const float* b, std::size_t length);

}  // namespace neural
