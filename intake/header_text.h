#pragma once

#include <string>

// Header values and definition files are written with "." as the decimal point whatever the
// user's locale. Reads a number as C's atof does in the "C" locale: leading blanks and a sign are
// taken, trailing text is ignored, and text that is not a number gives 0.
double readNumber(const std::string& text);

// Header text decoded by its Specific Character Set (0008,0005) and returned as UTF-8. No value,
// ISO_IR 6 and any unknown term are read as Latin-1, which is what units write when they do not
// declare their character set; ISO_IR 192 is UTF-8; the other single-byte sets by Qt's codecs.
std::string decodeHeaderText(const std::string& bytes, const std::string& characterSet);

// UTF-8 text as the ISO-8859-1 bytes of the export file: a character outside Latin-1 becomes "?".
std::string toLatin1Text(const std::string& utf8);

// A path in the platform's file-name encoding, as ISO-8859-1 bytes for the export file.
std::string pathAsLatin1(const std::string& path);

// A number as every cell of the program's files and texts writes it: `decimals` decimals, rounded
// as printf rounds the binary value, a decimal comma whatever the user's locale; "nan" without
// a value.
std::string frenchNumber(double value, int decimals);

// A number written as it rounds: one that rounds to zero from below keeps no sign ("-0,00" and
// "-0.0" are written "0,00" and "0.0"), the way every file of the program writes zero.
std::string withoutSignedZero(std::string text);

// A text value as one cell of the semicolon-separated export: line breaks and NUL become spaces,
// a value that a spreadsheet would take for a formula ("=", "+", "-", "@") gets a leading
// apostrophe, and a value holding ";" or a double quote is quoted with its quotes doubled.
// Other values keep their bytes.
std::string csvTextField(std::string text);
