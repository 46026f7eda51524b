add_executable(sketch_bias sketch_bias.cpp)
target_link_libraries(sketch_bias PRIVATE stsketch_sketch Threads::Threads)
