add_executable(debug_mutex_bench ${CMAKE_CURRENT_LIST_DIR}/debug_mutex_bench.cpp)
target_link_libraries(debug_mutex_bench PRIVATE zt::sync benchmark::benchmark benchmark::benchmark_main)
