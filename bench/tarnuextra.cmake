# The plug-in tarnuextra: device_info and wifi_status from a page with the fake system
# profiler (needs a display), and the token save + get round trip against the Secret
# Service (needs a session bus with gnome-keyring: scripts/test-env).
add_executable(bench_tarnuextra_page ${CMAKE_CURRENT_LIST_DIR}/tarnuextra/page_bench.cpp)
target_link_libraries(bench_tarnuextra_page PRIVATE tarnuextra shell_testing tarnu_test_support tarnu_warnings)
target_include_directories(bench_tarnuextra_page PRIVATE ${CMAKE_CURRENT_LIST_DIR}/shell)
target_compile_definitions(bench_tarnuextra_page PRIVATE
  BENCH_WEB_DIR="${CMAKE_CURRENT_LIST_DIR}/tarnuextra/web"
  BENCH_PROFILER_DIR="${PROJECT_SOURCE_DIR}/plugin-tarnuextra/tests")

add_executable(bench_tarnuextra_tokens ${CMAKE_CURRENT_LIST_DIR}/tarnuextra/token_bench.cpp)
target_link_libraries(bench_tarnuextra_tokens PRIVATE tarnuextra benchmark::benchmark tarnu_warnings)
