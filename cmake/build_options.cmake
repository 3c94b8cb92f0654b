# The compiler settings of the project's own code: warnings, the Windows API definitions and the
# sanitizers chosen by TAVRO_SANITIZE, as the usage requirements of one INTERFACE target. Every
# target the project defines links it PRIVATE; a static library links it as
# $<BUILD_INTERFACE:tavro_build_options>, so that an installed package does not carry it.
set(TAVRO_SANITIZE "" CACHE STRING "Sanitizers of a native build: empty, address (with undefined behaviour) or thread")
set_property(CACHE TAVRO_SANITIZE PROPERTY STRINGS "" address thread)
# A tree configured when this was a BOOL option holds OFF for none.
if(TAVRO_SANITIZE STREQUAL "OFF")
  set_property(CACHE TAVRO_SANITIZE PROPERTY VALUE "")
endif()
set_property(CACHE TAVRO_SANITIZE PROPERTY TYPE STRING)
if(NOT TAVRO_SANITIZE MATCHES "^(|address|thread)$")
  message(FATAL_ERROR "TAVRO_SANITIZE is '${TAVRO_SANITIZE}': expected empty, address or thread")
endif()

add_library(tavro_build_options INTERFACE)
target_compile_options(tavro_build_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
if(WIN32)
  target_compile_definitions(tavro_build_options INTERFACE
    WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 UNICODE _UNICODE)
endif()
if(TAVRO_SANITIZE STREQUAL "address")
  target_compile_options(tavro_build_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(tavro_build_options INTERFACE -fsanitize=address,undefined)
elseif(TAVRO_SANITIZE STREQUAL "thread")
  target_compile_options(tavro_build_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(tavro_build_options INTERFACE -fsanitize=thread)
endif()
