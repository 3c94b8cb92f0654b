#pragma once
// The live view's own files (page/), built into the program, so that the server answers from
// this table alone and no path from a request reaches the file system.
#include <string_view>

namespace tavrotool {

struct ViewFile {
  std::string_view path;  // "/index.html", "/view.js", ...
  std::string_view contentType;
  std::string_view body;
};

// The file a request target names ("/" is the page; a query is ignored), or none.
const ViewFile* FindViewFile(std::string_view target);

}  // namespace tavrotool
