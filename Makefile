# Entry points for a fresh clone: `make run` and `make test`.
BUILD       ?= build
BUILD_ASAN  ?= build-asan
BUILD_RUN   ?= build-run
JOBS        ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build run test test-sanitize bench fuzz clean format

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# `make run` builds only the program it runs (no tests, no benchmarks), so it
# needs a compiler and CMake and nothing else.
$(BUILD_RUN)/CMakeCache.txt:
	cmake -S . -B $(BUILD_RUN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTSKETCH_TESTS=OFF \
	  -DSTSKETCH_BENCH=OFF $(CMAKE_FLAGS)

run: $(BUILD_RUN)/CMakeCache.txt
	cmake --build $(BUILD_RUN) --target stsketch -j $(JOBS)
	./tools/run_default.sh $(BUILD_RUN)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

$(BUILD_ASAN)/CMakeCache.txt:
	cmake -S . -B $(BUILD_ASAN) -DCMAKE_BUILD_TYPE=Debug -DSTSKETCH_SANITIZE=ON -DSTSKETCH_BENCH=OFF $(CMAKE_FLAGS)

test-sanitize: $(BUILD_ASAN)/CMakeCache.txt
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $(JOBS)

bench: build
	./tools/bench.sh $(BUILD)

# libFuzzer harnesses (clang), FUZZ_SECONDS per harness.
FUZZ_SECONDS ?= 60
fuzz:
	./tools/fuzz.sh $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_RUN) build-fuzz

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i
