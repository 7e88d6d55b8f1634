# Shell benchmarks (need a display; not run by ctest): invoke round trip and start-up
# to the first page's load.
foreach(b invoke startup)
  add_executable(bench_${b} ${CMAKE_CURRENT_LIST_DIR}/shell/${b}_bench.cpp)
  target_link_libraries(bench_${b} PRIVATE shell tarnu_test_support tarnu_warnings)
  target_compile_definitions(bench_${b} PRIVATE BENCH_WEB_DIR="${CMAKE_CURRENT_LIST_DIR}/shell/web")
  target_include_directories(bench_${b} PRIVATE ${PROJECT_SOURCE_DIR}/shell/src)
endforeach()

# The engine's floor for the same round trip, with no shell code.
add_executable(bench_invoke_floor ${CMAKE_CURRENT_LIST_DIR}/shell/invoke_floor_bench.cpp)
target_link_libraries(bench_invoke_floor PRIVATE PkgConfig::WEBKIT PkgConfig::GTK3 fmt::fmt tarnu_test_support
                      tarnu_warnings)
