#pragma once

#include "dicom_file.h"
#include "falvane_error.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

// Why a file is not admitted into the list (the window) or the run (falvane-export). Every entry
// point asks the same questions in the same order and gives the same texts.
struct Refusal {
  enum class Reason { FileName, MissingFolder, Unreadable, ForPresentation, Compressed, Duplicate };
  Reason reason;
  QString text;  // as the window's box shows it; paths as shown to the user
  FalvaneError error() const;
};

// The file name must not be empty and its suffix must be "dcm" (exactly) or nothing. Asked first,
// on the path as the user gave it, before anything is read.
std::optional<Refusal> refuseByName(const QString& path);
// A file whose header cannot be read, that is not a mammography image for processing, or whose
// pixels are compressed in JPEG Lossless.
std::optional<Refusal> refuseByContent(const DicomFile& file);
// The file of that path admitted (its header read), or why it is refused: the name is asked
// before the file is read, then its content.
std::variant<DicomFile, Refusal> admit(const std::string& path);
Refusal duplicateRefusal();

// A path as the user reads it: the platform's file-name encoding decoded.
QString shownPath(const std::string& path);

// Size shown in the file list: n / 1024 + 1 for n > 0 bytes, 0 for an empty or unreadable file.
std::int64_t getFileSizeKb(const std::string& path);
