include(GoogleTest)

# tarnu_add_test(NAME <name> SOURCES <...> LIBS <...> LABEL unit|loopback|ui [TIMEOUT s] [NETNS])
# One GoogleTest executable registered as one CTest test with a label and a timeout,
# so a hang fails in seconds. NETNS runs it in a private network namespace whose
# only interface is loopback (tests that may send real traffic).
function(tarnu_add_test)
  cmake_parse_arguments(T "NETNS" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main tarnu_warnings)
  set(_cmd $<TARGET_FILE:${T_NAME}>)
  if(T_NETNS)
    set(_cmd ${PROJECT_SOURCE_DIR}/scripts/in-netns $<TARGET_FILE:${T_NAME}>)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${_cmd})
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "TARNU_SOURCE_DIR=${PROJECT_SOURCE_DIR};TARNU_BINARY_DIR=${PROJECT_BINARY_DIR};${T_ENV}")
endfunction()
