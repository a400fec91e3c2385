add_executable(k8s_informer_bench ${CMAKE_CURRENT_LIST_DIR}/k8s_informer_bench.cpp)
target_link_libraries(k8s_informer_bench PRIVATE zt::k8s zt::k8sfake zt::workqueue benchmark::benchmark)
