# The application core (models, services, managers, providers): a static
# library that libapp.so and the core's tests link.

# Build settings of the account service, checked here so that no value can
# change what the generated header means.
if(NOT BF_ACCOUNT_SERVICE_HOST MATCHES "^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$")
  message(FATAL_ERROR "BF_ACCOUNT_SERVICE_HOST must be a plain host name, not '${BF_ACCOUNT_SERVICE_HOST}'")
endif()
if(BF_ACCOUNT_SERVICE_PORT STREQUAL "")
  set(BF_ACCOUNT_SERVICE_PORT_VALUE -1)
elseif(BF_ACCOUNT_SERVICE_PORT MATCHES "^[0-9]+$" AND BF_ACCOUNT_SERVICE_PORT GREATER 0
       AND BF_ACCOUNT_SERVICE_PORT LESS 65536)
  set(BF_ACCOUNT_SERVICE_PORT_VALUE ${BF_ACCOUNT_SERVICE_PORT})
else()
  message(FATAL_ERROR "BF_ACCOUNT_SERVICE_PORT must be empty or a port number, not '${BF_ACCOUNT_SERVICE_PORT}'")
endif()
set(BF_EXTRA_CA_FILE_VALUE "")
if(NOT BF_EXTRA_CA_FILE STREQUAL "")
  if(BF_EXTRA_CA_FILE MATCHES "[\"\\\\\n]")
    message(FATAL_ERROR "BF_EXTRA_CA_FILE must not hold quotes, backslashes or line breaks")
  endif()
  get_filename_component(BF_EXTRA_CA_FILE_VALUE "${BF_EXTRA_CA_FILE}" ABSOLUTE)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/build_settings.h @ONLY)

add_library(bf_app_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/managers/vpn_manager_mac_ikev2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models/VpnServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models/log_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models/type_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/account_service_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/api_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/auth_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/http_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/json_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/preferences_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/strict_json_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/providers/login_provider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/providers/server_list_provider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/providers/text_editing_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/providers/text_editing_controller.h
  ${CMAKE_CURRENT_LIST_DIR}/providers/vpn_manager_provider.cpp)
# Headers are included by role folder: "models/VpnServer.h", "services/api_service.h".
target_include_directories(bf_app_core
  PUBLIC ${CMAKE_CURRENT_LIST_DIR}
  PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(bf_app_core
  PUBLIC bf_async bf_contracts bf_engine bf_toolkit bf_plugin_preferences Qt6::Core Qt6::Network QCoro6::Core QCoro6::Network
  PRIVATE bf_warnings)
