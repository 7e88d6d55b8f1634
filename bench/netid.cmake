# Network identity: listing rate and ARP-table parsing.
add_executable(bench_netid ${CMAKE_CURRENT_LIST_DIR}/netid/netid_bench.cpp)
target_link_libraries(bench_netid PRIVATE tarnu_network_identity benchmark::benchmark tarnu_warnings)
