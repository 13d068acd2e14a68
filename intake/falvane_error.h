#pragma once

#include <QString>

#include <exception>
#include <string>

// The one failure of the program: what kind of failure it is, and a French message in UTF-8.
// Every road (window, batch, report) turns it into the user's text through userText().
class FalvaneError : public std::exception {
public:
  enum class Kind {
    Unreadable,     // the file or its pixels cannot be read
    Refused,        // the file is not admitted (its name, its kind of image, already listed)
    NoRoiSet,       // no ROI definition file fits the image, or the one that fits is invalid
    CannotMeasure,  // the image is read but cannot be measured (no ROI placed on it)
    CannotWrite,    // an output cannot be written
  };

  FalvaneError(Kind kind, std::string message) : errorKind(kind), text(std::move(message)) {}

  Kind kind() const { return errorKind; }
  const std::string& message() const { return text; }
  const char* what() const noexcept override { return text.c_str(); }

private:
  Kind errorKind;
  std::string text;
};

// The message as the user reads it. Memory that ran out while reading a damaged image is said
// too; anything else thrown is an unknown error.
QString userText(const FalvaneError& error);
QString userText(std::exception_ptr failure);
