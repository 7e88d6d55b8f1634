# Network identity: MAC/IP listing and MAC resolution through ping and arp.
if(APPLE)
  set(_netid_ping ${CMAKE_CURRENT_LIST_DIR}/network_identity_ping_macos.cpp)
else()
  set(_netid_ping ${CMAKE_CURRENT_LIST_DIR}/network_identity_ping_linux.cpp)
endif()
add_library(tarnu_network_identity STATIC
  ${CMAKE_CURRENT_LIST_DIR}/network_identity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/network_identity_steps.cpp
  ${_netid_ping})
target_include_directories(tarnu_network_identity PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tarnu_network_identity
  PUBLIC platform_netif platform_process
  PRIVATE PkgConfig::PCRE2 tarnu_warnings)

add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/../../tests/network_identity
                 ${CMAKE_CURRENT_BINARY_DIR}/tests/network_identity)
