# tarnu_test_support: helpers any test may link (loopback HTTP/1.1 server).
add_library(tarnu_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/src/http_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/raw_server.cpp)
target_include_directories(tarnu_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(tarnu_test_support PUBLIC tarnu_asio PRIVATE tarnu_warnings)

if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/tests/http_server_test.cpp)
  tarnu_add_test(NAME test_support_http_server LABEL loopback TIMEOUT 30
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/http_server_test.cpp LIBS tarnu_test_support CURL::libcurl)
endif()
