/*
 * Looks a request target up in a table of files built into the program: the query is cut off, "/"
 * becomes "/index.html", and the path must then match an entry exactly.
 */
#include "view/view_files.h"

#include <algorithm>
#include <iterator>

namespace tavrotool {

// Made at build time from page/ by embed_view_files.cmake.
extern const ViewFile kViewFiles[];
extern const std::size_t kViewFileCount;

const ViewFile* FindViewFile(std::string_view target) {
  target = target.substr(0, target.find('?'));
  if (target == "/") target = "/index.html";
  const ViewFile* end = kViewFiles + kViewFileCount;
  const ViewFile* found = std::find_if(kViewFiles, end, [&](const ViewFile& f) { return f.path == target; });
  return found == end ? nullptr : found;
}

}  // namespace tavrotool
