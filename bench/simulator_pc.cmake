# The simulator's property collector over HTTPS: a RetrievePropertiesEx of 1,000 folders and one
# WaitForUpdatesEx round trip after a property change.
add_executable(simulator_pc_bench ${CMAKE_CURRENT_LIST_DIR}/simulator_pc_bench.cpp)
target_link_libraries(simulator_pc_bench PRIVATE zt::trelkit_simulator zt::trel25 zt::session zt::typereg
  zt::trel25_methods zt::trel25_types fmt::fmt benchmark::benchmark)
