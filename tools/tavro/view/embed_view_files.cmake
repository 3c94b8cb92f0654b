# Writes OUTPUT, a C++ file that holds the files FILES of SOURCE_DIR as the table kViewFiles of
# view_files.h (cmake -DSOURCE_DIR=... -DOUTPUT=... "-DFILES=a;b" -P embed_view_files.cmake).
set(types_html "text/html; charset=utf-8")
set(types_css "text/css; charset=utf-8")
set(types_js "text/javascript; charset=utf-8")
set(types_svg "image/svg+xml")
set(types_png "image/png")

set(arrays "")
set(entries "")
set(index 0)
foreach(name IN LISTS FILES)
  get_filename_component(extension ${name} LAST_EXT)
  string(SUBSTRING "${extension}" 1 -1 extension)
  if(NOT DEFINED types_${extension})
    message(FATAL_ERROR "embed_view_files: no content type for ${name}")
  endif()
  file(READ ${SOURCE_DIR}/${name} hex HEX)
  file(SIZE ${SOURCE_DIR}/${name} size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND arrays "const char kFile${index}[] = {${bytes} 0};\n")
  string(APPEND entries "    {\"/${name}\", \"${types_${extension}}\", {kFile${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE ${OUTPUT}.new "// Made by embed_view_files.cmake from tools/tavro/view/page: do not edit.
#include <cstddef>

#include \"view/view_files.h\"

namespace tavrotool {
namespace {
${arrays}}  // namespace

extern const ViewFile kViewFiles[] = {
${entries}};
extern const std::size_t kViewFileCount = ${index};

}  // namespace tavrotool
")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
