# Peer connections: signalling messages, router, rtc client, description handling, MAC report.
add_library(tarnu_rtc STATIC
  ${CMAKE_CURRENT_LIST_DIR}/message.cpp
  ${CMAKE_CURRENT_LIST_DIR}/router.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rtc_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/description.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mac_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../lib/event_bridge.cpp)
target_include_directories(tarnu_rtc PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/../lib)
target_link_libraries(tarnu_rtc PUBLIC shell_base platform_webrtc tarnu_network_identity nlohmann_json::nlohmann_json
  PRIVATE tarnu_warnings)
# g++ 12 misreads Asio's coroutine frame allocator as mismatched new/delete.
target_compile_options(tarnu_rtc PRIVATE -Wno-mismatched-new-delete)

add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/../../tests/rtc ${CMAKE_CURRENT_BINARY_DIR}/tests/rtc)
