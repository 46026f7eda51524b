#include "base/random_utils.h"

#include <cmath>
#include <limits>

#include "base/random_source.h"

namespace stsketch {

float uniform_random(float min, float max) {
  // The divisor 32766 (not 32767) lets the largest draw exceed 1.
  const float f = static_cast<float>(random_draw()) / 32766.0f;
  return (max - min) * f + min;
}

int uniform_index(int count) {
  const int index = static_cast<int>(uniform_random(0.0f, static_cast<float>(count)));
  // Draw 32767 with count 10 gives about 10.0003, which truncates to 10 and becomes 9.
  return index >= count ? count - 1 : index;
}

float random_digits(int n) {
  float value = 0.0f;
  float place = 1.0f;
  for (int i = 0; i < n; ++i) {
    int digit = static_cast<int>(uniform_random(0.0f, 10.0f));
    if (digit == 10) digit = 9;  // the top draws pass 10; 11 cannot occur here
    // Digits 3 and then 5 give 3 + 5 * 10 = 53.
    value = static_cast<float>(digit) * place + value;
    place = place * 10.0f;
  }
  return value;
}

float digit_uniform_random(float min, float max) {
  const float r = random_digits(7);
  return (r / 9999999.0f) * (max - min) + min;
}

float zipf_random(float min, float max, double theta) {
  constexpr int kRanks = 100;
  // The sum of the rank weights depends on theta only: kept for the next
  // draw with the same theta (a stream draws one per airplane).
  thread_local double last_theta = std::numeric_limits<double>::quiet_NaN();
  thread_local double total_weight = 0.0;
  if (!(theta == last_theta)) {
    total_weight = 0.0;
    for (float k = 1.0f; k <= static_cast<float>(kRanks); k = k + 1.0f) {
      total_weight += 1.0 / std::pow(static_cast<double>(k), theta);
    }
    last_theta = theta;
  }
  const double target = static_cast<double>(uniform_random(0.0f, 1.0f)) * total_weight;
  double accumulated = 1.0;  // the weight of rank 1, counted before any step
  float x = uniform_random(0.0f, 1.0f);
  while (accumulated < target) {
    x = x + uniform_random(1.0f, 2.0f);
    accumulated = accumulated + 1.0 / std::pow(static_cast<double>(x), theta);
  }
  const float frac = (x - 1.0f) / static_cast<float>(kRanks - 1);
  return (max - min) * frac + min;
}

float gaussian_random(float mean, float deviation) {
  float u1;
  float s;
  do {
    u1 = 2.0f * uniform_random(0.0f, 1.0f) - 1.0f;
    const float u2 = 2.0f * uniform_random(0.0f, 1.0f) - 1.0f;
    // A point outside the unit circle would put a negative number under the root below, and s = 0
    // would divide by zero; both are drawn again.
    s = u1 * u1 + u2 * u2;
  } while (!(s > 0.0f && s < 1.0f));
  const double factor = std::sqrt(-2.0 * std::log(static_cast<double>(s)) / s);
  return static_cast<float>(factor * u1 * deviation + mean);
}

}  // namespace stsketch
