# Debian's header-only libraries the tavro tool uses: nlohmann-json (JSON) and CLI11 (command
# line). Natively they come as CMake packages. The cross build cannot take their packages, which
# name /usr/include and would put every Linux header before mingw's; it gets a directory of its
# own holding only the two libraries' header trees.
# Included by every directory that uses them; the targets are global.
include_guard(GLOBAL)
if(NOT CMAKE_CROSSCOMPILING)
  find_package(nlohmann_json 3.11 REQUIRED CONFIG GLOBAL)
  find_package(CLI11 2.1 REQUIRED CONFIG GLOBAL)
  return()
endif()

set(header_tree ${CMAKE_BINARY_DIR}/header-libraries)
foreach(dir nlohmann CLI)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/setup")
  endif()
  file(MAKE_DIRECTORY ${header_tree})
  file(CREATE_LINK /usr/include/${dir} ${header_tree}/${dir} SYMBOLIC)
endforeach()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${header_tree})
add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${header_tree})
