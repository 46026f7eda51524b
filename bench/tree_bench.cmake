# The tree workloads: our R*-tree beside Boost.Geometry's rtree and
# libspatialindex, each peer only when its package is installed.
add_executable(tree_bench tree_bench.cpp tree_workload.cpp benchmark_entry.cpp)
target_link_libraries(tree_bench PRIVATE stsketch_rtree stsketch_datagen stsketch_geometry
                                         benchmark::benchmark)

find_package(Boost 1.71 QUIET)
if(Boost_FOUND)
  target_sources(tree_bench PRIVATE tree_bench_boost.cpp)
  # Boost as a user builds it for speed: without its assertions in any build.
  set_source_files_properties(tree_bench_boost.cpp PROPERTIES COMPILE_DEFINITIONS NDEBUG)
  target_link_libraries(tree_bench PRIVATE Boost::headers)
else()
  message(STATUS "tree_bench: Boost.Geometry not found (libboost-dev); its rows are left out")
endif()

find_path(SPATIALINDEX_INCLUDE_DIR spatialindex/SpatialIndex.h)
find_library(SPATIALINDEX_LIBRARY spatialindex)
if(SPATIALINDEX_INCLUDE_DIR AND SPATIALINDEX_LIBRARY)
  target_sources(tree_bench PRIVATE tree_bench_spatialindex.cpp)
  target_include_directories(tree_bench SYSTEM PRIVATE ${SPATIALINDEX_INCLUDE_DIR})
  target_link_libraries(tree_bench PRIVATE ${SPATIALINDEX_LIBRARY})
else()
  message(STATUS "tree_bench: libspatialindex not found (libspatialindex-dev); its rows are left out")
endif()

# Smoke run for `make test`: small sizes, every tool's answers checked.
if(STSKETCH_TESTS)
  add_test(NAME tree_bench_smoke
           COMMAND tree_bench --points=2000 --squares=50 --large=5000
                   --benchmark_out=${CMAKE_CURRENT_BINARY_DIR}/tree_bench_smoke.json)
endif()
