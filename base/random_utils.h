#pragma once

namespace stsketch {

// Floating-point draws over the process-wide 15-bit source (random_source.h).
//
// Arithmetic is single precision wherever a value is stored as float; the
// sums of `zipf_random` are double precision. None of these keeps state of
// its own, so every sequence depends only on the seed and the call order.

// (max - min) * f + min with f = r / 32766 for a base draw r: from min to
// slightly above max (f reaches 1 + 2^-15 for r = 32767). A caller that
// truncates uniform_random(0, n) to an index must clamp n to n - 1, as
// uniform_index does.
float uniform_random(float min, float max);

// An index from 0 to count - 1: uniform_random(0, count) truncated towards
// zero. The draw can reach `count` itself, and beyond it once single-precision
// rounding pushes the largest draws over (from 32736 on): any index past the
// last becomes the last. Takes one base draw. REQUIRES: count >= 1.
int uniform_index(int count);

// An integer from 0 to 10^n - 1 held in a float, drawn digit by digit,
// units first. Exact for n up to 7.
float random_digits(int n);

// min + (max - min) * r / 9999999 with r = random_digits(7): both ends reachable.
float digit_uniform_random(float min, float max);

// A value skewed towards min by a walk over Zipf weights of 100 ranks with
// exponent theta. Not confined to [min, max]: about 1 / H of the results lie
// slightly below min, and results above max are common.
float zipf_random(float min, float max, double theta);

// A normally distributed value (polar method).
float gaussian_random(float mean, float deviation);

}  // namespace stsketch
