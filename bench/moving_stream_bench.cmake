# Job 2 (the moving-object stream) at the driver's sizes, one thread and all cores.
add_executable(moving_stream_bench moving_stream_bench.cpp)
target_link_libraries(moving_stream_bench PRIVATE stsketch_testing stsketch_stream stsketch_datagen
                                                  benchmark::benchmark)
