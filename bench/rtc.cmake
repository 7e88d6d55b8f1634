# Peer connections: router throughput, message reading and writing.
add_executable(bench_rtc_router ${CMAKE_CURRENT_LIST_DIR}/rtc/router_bench.cpp)
target_link_libraries(bench_rtc_router PRIVATE tarnu_rtc benchmark::benchmark benchmark::benchmark_main tarnu_warnings)
target_compile_options(bench_rtc_router PRIVATE -Wno-mismatched-new-delete)

# Offer to first MAC message, ours against Chromium answering Chromium (in a private
# network namespace: scripts/in-netns build/bench/bench_rtc_connect).
add_executable(bench_rtc_connect ${CMAKE_CURRENT_LIST_DIR}/rtc/connect_bench.cpp)
target_include_directories(bench_rtc_connect PRIVATE ${PROJECT_SOURCE_DIR}/app/tests/rtc
  ${PROJECT_SOURCE_DIR}/shell/tests/async)
target_link_libraries(bench_rtc_connect PRIVATE tarnu_rtc tarnu_test_support tarnu_warnings)
target_compile_options(bench_rtc_connect PRIVATE -Wno-mismatched-new-delete)
target_compile_definitions(bench_rtc_connect PRIVATE TARNU_FAKE_ARP_DIR="${PROJECT_SOURCE_DIR}/app/tests/rtc/fake-bin")
