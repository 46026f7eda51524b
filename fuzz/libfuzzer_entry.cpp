// The libFuzzer entry of one harness; FUZZ_TARGET names the harness function
// of fuzz_targets.h (a compile definition of each fuzzer executable).

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_targets.h"

using namespace stsketch;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return FUZZ_TARGET(data, size);
}
