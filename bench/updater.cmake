# Updater: signature verification and the install step for large packages.
add_executable(bench_updater ${CMAKE_CURRENT_LIST_DIR}/updater/updater_bench.cpp)
target_include_directories(bench_updater PRIVATE ${PROJECT_SOURCE_DIR}/shell/plugins/updater/src
  ${PROJECT_SOURCE_DIR}/shell/plugins/updater/tests)
target_link_libraries(bench_updater PRIVATE shell_updater_core PkgConfig::SODIUM benchmark::benchmark tarnu_warnings)
