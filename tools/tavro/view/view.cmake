# The live view in a browser (tavro view): part of the tavro tool's library on Linux, where the
# hub is. HTTP and WebSocket come from Boost.Beast (Debian's libboost-dev, header only); the
# page's files are built into the program (embed_view_files.cmake).
find_package(Boost 1.74 REQUIRED)
find_package(Threads REQUIRED)
set(view_dir ${CMAKE_CURRENT_LIST_DIR})
set(view_page_files index.html view.css view.js favicon.svg)
list(TRANSFORM view_page_files PREPEND ${view_dir}/page/ OUTPUT_VARIABLE view_page_paths)
set(view_embedded ${CMAKE_CURRENT_BINARY_DIR}/view_files_data.cpp)
add_custom_command(OUTPUT ${view_embedded}
                   COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${view_dir}/page "-DFILES=${view_page_files}"
                           -DOUTPUT=${view_embedded} -P ${view_dir}/embed_view_files.cmake
                   DEPENDS ${view_page_paths} ${view_dir}/embed_view_files.cmake
                   COMMENT "Building the live view's page into the tool" VERBATIM)
file(GLOB view_sources CONFIGURE_DEPENDS ${view_dir}/*.cpp)
target_sources(tavrotool PRIVATE ${view_sources} ${view_embedded})
target_link_libraries(tavrotool PUBLIC Boost::headers Threads::Threads)
