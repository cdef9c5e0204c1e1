// A file of the source tree, whole, for the tests that check files against
// the command table (SOURCE_DIR is the tree's root, set by CMake).
#pragma once

#include <fstream>
#include <sstream>
#include <string>

inline std::string read_source_file(const std::string& path) {
  std::ifstream f(std::string(SOURCE_DIR) + "/" + path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}
