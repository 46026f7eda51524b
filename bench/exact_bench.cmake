# Exact answers of a query workload: the workload's scan against a plain one-pass scan.
add_executable(exact_bench exact_bench.cpp bench_inputs.cpp benchmark_entry.cpp)
target_link_libraries(exact_bench PRIVATE stsketch_workload stsketch_signature stsketch_formats benchmark::benchmark)
