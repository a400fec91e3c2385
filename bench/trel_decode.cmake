# The SOAP record decoder on a large property-collector answer, beside pugixml on the same bytes.
add_executable(trel_decode_bench ${CMAKE_CURRENT_LIST_DIR}/trel_decode_bench.cpp)
target_link_libraries(trel_decode_bench PRIVATE zt::trel25_methods zt::trel25_types zt::typereg zt::trel25_xml fmt::fmt
  pugixml::pugixml benchmark::benchmark benchmark::benchmark_main)
