# Access check cost per call with this build's tables (no display needed).
add_executable(bench_acl ${CMAKE_CURRENT_LIST_DIR}/acl/acl_bench.cpp)
target_link_libraries(bench_acl PRIVATE tarnu_context benchmark::benchmark tarnu_warnings)
