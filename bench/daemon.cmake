# The running daemon with its local peers: session get over JSON-RPC against /zeltor/health, from 1 and
# 16 clients, with the daemon's CPU time and system calls per call. Needs PostgreSQL (PGHOST/PGPORT).
add_executable(daemon_bench ${CMAKE_CURRENT_LIST_DIR}/daemon_bench.cpp)
target_link_libraries(daemon_bench PRIVATE zt::daemonroot zt::peers zt::testpg zt::testsupport zt::pg zt::flags zt::json
  Boost::system Threads::Threads fmt::fmt)
target_compile_definitions(daemon_bench PRIVATE ZELTORSVC_BINARY="$<TARGET_FILE:zeltorsvc>"
                                                ZT_RESOURCE_BUNDLE="${ZT_RESOURCE_BUNDLE}"
                                                ZT_API_METADATA_DIR="${PROJECT_BINARY_DIR}/zeltor/metadata"
                                                ZT_BEARER_TOKEN_BINARY="$<TARGET_FILE:zt-bearer-token>")
add_dependencies(daemon_bench zeltorsvc zt-bearer-token zeltorsvc_resource_bundle api_metadata)
