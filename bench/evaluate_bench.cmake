# Answering a query workload from a loaded signature file.
add_executable(evaluate_bench evaluate_bench.cpp bench_inputs.cpp benchmark_entry.cpp)
target_link_libraries(evaluate_bench PRIVATE stsketch_workload stsketch_signature stsketch_formats
                                             benchmark::benchmark)
