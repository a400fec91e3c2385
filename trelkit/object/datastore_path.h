// A file on a datastore as the management API names it: the datastore's name in square brackets,
// a blank and the file's path inside the datastore ("[ds1] vm/disk.plattimg").
#pragma once

#include <string>
#include <string_view>

namespace zt::trelkit::object {

struct DatastorePath {
  std::string Datastore;  // the datastore's name, exactly as written between the brackets
  std::string Path;       // "/"-separated, relative to the datastore's root; may be empty

  bool operator==(const DatastorePath&) const = default;

  // Parses "[name] path" (white space around the whole text and around the path is dropped, the
  // name is kept as written). False, and the value unchanged, for a text that is not of that form.
  bool FromString(std::string_view s);
  // "[name]", followed by a blank and the path when there is one.
  std::string String() const;
  // Whether Path names a virtual disk descriptor (extension exactly ".plattimg").
  bool IsPLATTIMG() const;
};

// The extension of a "/"-separated path: the text from the last "." of its last element, empty
// when that element has none ("a.b/c" has none).
std::string_view PathExt(std::string_view path);

// The last element of a "/"-separated path, trailing slashes ignored: "." for the empty path, "/"
// for slashes only ("a/b/" gives "b"); platform::path::Base.
std::string PathBase(std::string_view path);

// The extension of the virtual disk descriptor files.
inline constexpr std::string_view kPlattimgExt = ".plattimg";

}  // namespace zt::trelkit::object
