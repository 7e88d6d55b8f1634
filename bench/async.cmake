# bench_async: throughput of the async toolkit's queue and mutex (shell/include/shell/async).
add_executable(bench_async
  ${CMAKE_CURRENT_LIST_DIR}/async/queue_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/async/mutex_bench.cpp)
target_link_libraries(bench_async PRIVATE shell_base benchmark::benchmark benchmark::benchmark_main tarnu_warnings)
