# The simulator's model builder: the inventory of crvsim -model for 2 datacenters, 4 clusters,
# 32 hosts, 8 datastores and 1,000 VMs, built in process; time and peak RSS.
add_executable(simulator_model_bench ${CMAKE_CURRENT_LIST_DIR}/simulator_model_bench.cpp)
target_link_libraries(simulator_model_bench PRIVATE zt::trelkit_simulator zt::typereg zt::testsupport fmt::fmt
  benchmark::benchmark)
