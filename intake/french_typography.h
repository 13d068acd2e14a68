#pragma once

#include <QString>

// A French text as it is shown or printed: the space before ":", ";", "!" and "?" and the spaces
// inside « » become non-breaking (U+00A0), and one is put inside guillemets written without, so
// that a line never starts with a colon or a closing guillemet. Times ("08:00"), addresses
// ("https://") and the files' bytes are untouched: this is for the window, the PDF, the web page,
// the manual pages and the messages, not for the CSV files, whose bytes stay as they are.
QString frenchTypography(const QString& text);
std::string frenchTypography(const std::string& utf8);
