# The R*-tree's nearest-object queries, build and deletion on 10,000 map-like regions.
add_executable(nearest_bench nearest_bench.cpp)
target_link_libraries(nearest_bench PRIVATE stsketch_testing stsketch_rtree stsketch_datagen benchmark::benchmark)
