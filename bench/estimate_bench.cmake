# The estimates of a workload inside the library, beside the Python package's
# (tools/bench_hll.sh).
add_executable(estimate_bench estimate_bench.cpp)
target_link_libraries(estimate_bench PRIVATE stsketch_workload stsketch_signature stsketch_formats)
