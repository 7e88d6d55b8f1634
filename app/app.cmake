# The configuration store (config.json in the per-user configuration directory).
add_library(tarnu_config STATIC src/config/config.cpp src/config/store.cpp)
target_include_directories(tarnu_config PUBLIC src)
target_link_libraries(tarnu_config PUBLIC shell_base shell Boost::url PRIVATE tarnu_warnings)

# The application core and the two executables: `tarnu` with the product's settings
# and `tarnu-test` whose portal is on loopback (end-to-end tests).
add_library(tarnu_lib STATIC
  src/lib/run.cpp
  src/lib/setup.cpp
  src/lib/scripts.cpp
  src/lib/commands.cpp
  src/lib/plugins.cpp
  src/lib/command_error.cpp
  src/lib/api.cpp
  src/lib/update_config.cpp
  src/lib/start_page.cpp
  src/lib/peer_setup.cpp
  src/lib/scans.cpp)
target_include_directories(tarnu_lib PUBLIC src/lib)
target_link_libraries(tarnu_lib
  PUBLIC shell tarnuextra tarnu_network_identity tarnu_rtc shell_plugin_log shell_plugin_updater
         shell_plugin_window_state tarnu_context_headers tarnu_config platform_http Boost::url
  PRIVATE tarnu_warnings)

add_executable(tarnu src/main/main.cpp)
target_link_libraries(tarnu PRIVATE tarnu_lib tarnu_context tarnu_warnings)

# The same program with the test settings, checked against the same access tables.
add_executable(tarnu-test src/main/main.cpp)
target_link_libraries(tarnu-test PRIVATE tarnu_lib tarnu_context_test tarnu_warnings)

if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/CMakeLists.txt)
  add_subdirectory(tests)
endif()
