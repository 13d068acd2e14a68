/*
 * Replaces std::cerr's buffer with one that gathers characters up to a line feed, typesets the
 * line and passes it to the previous buffer. The destructor sends any unfinished line before
 * putting that buffer back. Nested objects must therefore end in reverse order of creation.
 */
#include "french_standard_error.h"

#include "french_typography.h"

#include <iostream>
#include <streambuf>
#include <string>

// Keeps each line until it is whole, so that the typography sees its words together.
class FrenchStandardError::LineBuffer : public std::streambuf {
public:
  explicit LineBuffer(std::streambuf* target) : out(target) {}
  ~LineBuffer() override { emit(); }

  void emit() {
    if (line.empty())
      return;
    const std::string typed = frenchTypography(line);
    out->sputn(typed.data(), static_cast<std::streamsize>(typed.size()));
    out->pubsync();
    line.clear();
  }

protected:
  // sync() is not overridden, so flushing std::cerr does not send a partial line.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof()))
      return traits_type::not_eof(c);
    line += traits_type::to_char_type(c);
    if (c == '\n')
      emit();
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    for (std::streamsize i = 0; i < count; ++i)
      overflow(traits_type::to_int_type(text[i]));
    return count;
  }

private:
  std::streambuf* out;
  std::string line;
};

FrenchStandardError::FrenchStandardError()
    : lines(std::make_unique<LineBuffer>(std::cerr.rdbuf())), original(std::cerr.rdbuf()) {
  std::cerr.rdbuf(lines.get());
}

FrenchStandardError::~FrenchStandardError() {
  lines->emit();
  // Must precede the destruction of `lines`, or std::cerr would keep a dangling buffer.
  std::cerr.rdbuf(original);
}
