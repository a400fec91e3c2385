# Requests per second through platform/http/server beside a minimal Beast server (loopback, keep-alive).
add_executable(http_server_bench ${CMAKE_CURRENT_LIST_DIR}/http_server_bench.cpp)
target_link_libraries(http_server_bench PRIVATE zt::http_server benchmark::benchmark Boost::system Threads::Threads)
