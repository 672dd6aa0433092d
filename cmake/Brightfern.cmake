# Shared helpers for every CMakeLists.txt of the project.

# The warnings of the project's own targets; with BF_WARNINGS_AS_ERRORS (on in
# the CI build) they are errors. Qt and other packages' headers are system
# headers and stay out of it.
add_library(bf_warnings INTERFACE)
target_compile_options(bf_warnings INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(BF_WARNINGS_AS_ERRORS)
  target_compile_options(bf_warnings INTERFACE -Werror)
endif()

# bf_add_qtest(NAME name SOURCES ... LIBS ... [LABELS ...] [ENV ...] [TIMEOUT s] [X11])
# A QtTest executable run through CTest on the offscreen platform; with X11, on
# the X display and window manager of scripts/test-session instead, one such
# test at a time, as they share the display's pointer.
function(bf_add_qtest)
  cmake_parse_arguments(T "X11" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test bf_warnings ${T_LIBS})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    LABELS "${T_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${T_ENV}")
  if(T_X11)
    set_tests_properties(${T_NAME} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=xcb;${T_ENV}"
      RESOURCE_LOCK x11_display
      LABELS "x11;${T_LABELS}")
  endif()
endfunction()

# bf_add_test_application(NAME target DIR folder CERTS folder [PORT_SALT text])
# An application library (libapp.so in DIR) made of the real start-up and
# screens, built as a provider builds the product but with account-service
# settings that point at the substitute service on loopback: 127.0.0.1, the CA
# CERTS/ca.pem, and a port that is fixed, as a build setting is: one per build
# folder and PORT_SALT, below the ephemeral range so no listener on port 0 can
# take it. Sets <NAME>_PORT in the caller.
function(bf_add_test_application)
  cmake_parse_arguments(A "" "NAME;DIR;CERTS;PORT_SALT" "" ${ARGN})
  string(SHA1 hash "${PROJECT_BINARY_DIR}${A_PORT_SALT}")
  string(SUBSTRING "${hash}" 0 4 hash)
  math(EXPR port "20000 + (0x${hash} % 10000)")
  set(BF_ACCOUNT_SERVICE_HOST "127.0.0.1")
  set(BF_ACCOUNT_SERVICE_PORT_VALUE ${port})
  set(BF_EXTRA_CA_FILE_VALUE "${A_CERTS}/ca.pem")
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}_settings)
  configure_file(${PROJECT_SOURCE_DIR}/application/build_settings.h.in ${generated}/build_settings.h @ONLY)
  # The service settings compiled with these values take the place of the core's.
  add_library(${A_NAME} SHARED
    ${PROJECT_SOURCE_DIR}/application/main.cpp
    ${PROJECT_SOURCE_DIR}/application/services/account_service_settings.cpp)
  target_include_directories(${A_NAME} BEFORE PRIVATE ${generated})
  target_link_libraries(${A_NAME} PRIVATE bf_app_ui bf_warnings)
  set_target_properties(${A_NAME} PROPERTIES OUTPUT_NAME app LIBRARY_OUTPUT_DIRECTORY ${A_DIR})
  set(${A_NAME}_PORT ${port} PARENT_SCOPE)
endfunction()

# bf_add_fuzzer(NAME fuzz_x SOURCES ... LIBS ...): a libFuzzer target, built by the fuzz preset.
function(bf_add_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  add_dependencies(fuzz_all ${F_NAME})
endfunction()

# Start-up cost of the program. Every symbol a shared library exports is looked
# up through all the loaded libraries when the library is loaded or a call is
# first made: inline functions stay inside the library that uses them, a
# library's calls to its own functions bind to them at link time, and the
# linker drops libraries nothing uses. The program is position-independent, so
# a function's address is still the same in every library.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fvisibility-inlines-hidden> -fno-semantic-interposition)
add_link_options(LINKER:-O1 LINKER:--as-needed)
add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>:LINKER:-Bsymbolic-functions>)
