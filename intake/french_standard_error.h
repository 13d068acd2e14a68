#pragma once

#include <iosfwd>
#include <memory>

// Standard error in French typography, for a command-line program's messages: while the object
// lives, each line written to std::cerr goes out through frenchTypography(), so that no line of
// a terminal starts with a colon or a closing guillemet. Standard output (a CSV file with -o -,
// a listing a script reads) is left as it is.
class FrenchStandardError {
public:
  FrenchStandardError();
  ~FrenchStandardError();
  FrenchStandardError(const FrenchStandardError&) = delete;
  FrenchStandardError& operator=(const FrenchStandardError&) = delete;

private:
  class LineBuffer;
  std::unique_ptr<LineBuffer> lines;
  std::streambuf* original;
};
