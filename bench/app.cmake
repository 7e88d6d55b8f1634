# Application-core benchmarks: the configuration commands' round trip from a page
# (needs a display), and portal requests with 50 in flight next to the curl tool.
add_executable(bench_config_commands ${CMAKE_CURRENT_LIST_DIR}/app/config_commands_bench.cpp)
target_link_libraries(bench_config_commands PRIVATE tarnu_lib tarnu_context tarnu_test_support tarnu_warnings)
target_include_directories(bench_config_commands PRIVATE ${CMAKE_CURRENT_LIST_DIR}/shell)
target_compile_definitions(bench_config_commands PRIVATE BENCH_WEB_DIR="${CMAKE_CURRENT_LIST_DIR}/app/web")

add_executable(bench_portal ${CMAKE_CURRENT_LIST_DIR}/app/portal_bench.cpp)
target_link_libraries(bench_portal PRIVATE tarnu_lib tarnu_context tarnu_test_support tarnu_warnings)

# refresh_scan from a page against a loopback portal with the fake system profiler, and
# the share of each call spent in the profiler's child process (needs a display).
add_executable(bench_scans ${CMAKE_CURRENT_LIST_DIR}/app/scans_bench.cpp)
target_link_libraries(bench_scans PRIVATE tarnu_lib tarnu_context tarnu_test_support tarnu_warnings)
target_include_directories(bench_scans PRIVATE ${CMAKE_CURRENT_LIST_DIR}/shell)
target_compile_definitions(bench_scans PRIVATE
  BENCH_WEB_DIR="${CMAKE_CURRENT_LIST_DIR}/app/web"
  BENCH_PROFILER_DIR="${PROJECT_SOURCE_DIR}/plugin-tarnuextra/tests")
