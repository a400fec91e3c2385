# JSON-RPC calls per second through the endpoint handler and the local provider (loopback, keep-alive),
# without and with the daemon's security chain, interleaved with the echo server that anchors them (ratios at the end).
add_executable(jsonrpc_bench ${CMAKE_CURRENT_LIST_DIR}/jsonrpc_bench.cpp)
target_link_libraries(jsonrpc_bench PRIVATE zt::rellumrt_rpc_msg zt::rellumrt_provider_local
  zt::rellumrt_provider_introspection zt::rellumrt_log zt::http_server benchmark::benchmark Boost::system Threads::Threads
  zt::rellumrt_security zt::rellum_auth zt::rellum_auth_namespace zt::pkg_auth zt::logger zt::pkg_logger zt::rellum_logger)
