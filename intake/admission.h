#pragma once

#include "dicom_file.h"
#include "falvane_error.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// What the site admits beyond the program's own rule (mammography images for processing only),
// from the section [admission] of the settings file.
struct AdmissionSettings {
  // cr=oui: also the SOP classes that some CR readers send raw images as (Computed Radiography
  // Image Storage, Digital X-Ray Image Storage - For Processing), when Presentation Intent Type,
  // where the file has one, is FOR PROCESSING.
  bool crClasses = false;
  // tomosynthese=oui (the default): also the digital breast tomosynthesis objects, the
  // reconstructed planes (Breast Tomosynthesis Image Storage, whatever their Presentation Intent
  // Type: they are made for presentation by nature, and are what the weekly test measures) and
  // the projections For Processing (Breast Projection X-Ray Image Storage - For Processing).
  bool tomosynthesis = true;
};

// The section [admission] of an INI file; a value it cannot take is named in `problems` and left
// at its default. A missing file gives the defaults.
AdmissionSettings readAdmissionSettings(const std::string& path, std::vector<std::string>& problems);

// Why a file is not admitted into the list (the window) or the run (falvane-export). Every entry
// point asks the same questions in the same order and gives the same texts.
struct Refusal {
  enum class Reason { FileName, MissingFolder, Unreadable, ForPresentation, Compressed, Duplicate, Geometry };
  Reason reason;
  QString text;  // as the window's box shows it; paths as shown to the user
  FalvaneError error() const;
};

// The file name must not be empty and its suffix must be "dcm" (exactly) or nothing. Asked first,
// on the path as the user gave it, before anything is read.
std::optional<Refusal> refuseByName(const QString& path);
// A file whose header cannot be read, that is not a mammography image for processing (nor, when
// the settings admit them, a raw image of a CR class), or whose pixels are compressed in JPEG
// Lossless, or a tomosynthesis object whose geometry (its planes' positions, their spacing) is
// missing or contradictory. The refusal of a class names the class seen.
std::optional<Refusal> refuseByContent(const DicomFile& file, const AdmissionSettings& settings = {});
// The file of that path admitted (its header read), or why it is refused: the name is asked
// before the file is read, then its content.
std::variant<DicomFile, Refusal> admit(const std::string& path, const AdmissionSettings& settings = {});
Refusal duplicateRefusal();

// A path as the user reads it: the platform's file-name encoding decoded.
QString shownPath(const std::string& path);

// Size shown in the file list: n / 1024 + 1 for n > 0 bytes, 0 for an empty or unreadable file.
std::int64_t getFileSizeKb(const std::string& path);
