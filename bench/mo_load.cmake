# Loading one large property-collector answer into mirror records, beside decoding it.
add_executable(mo_load_bench ${CMAKE_CURRENT_LIST_DIR}/mo_load_bench.cpp)
target_link_libraries(mo_load_bench PRIVATE zt::trelkit_trel25_mo zt::trel25_methods zt::trel25_types zt::typereg
  zt::trel25_xml fmt::fmt benchmark::benchmark benchmark::benchmark_main)
