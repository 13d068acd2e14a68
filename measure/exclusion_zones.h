#pragma once

#include "uniformity.h"

#include <map>
#include <string>
#include <vector>

class DicomFile;

// The zones the user left out of the uniformity analysis (lead markers, tape): those of each unit
// and plate or detector, kept in the settings file, and those given for one run.
struct ExclusionZones {
  std::map<std::string, std::vector<ExclusionZone>> byDetector;  // by detectorKey
  std::vector<ExclusionZone> forRun;                             // every image of the run

  // The zones of that image's unit and plate or detector, then the run's.
  std::vector<ExclusionZone> zonesFor(const DicomFile& file) const;
};

// The key of an image's unit and plate or detector: "SERIAL/PLATE", each without its padding,
// "-" for a value the header lacks.
std::string detectorKey(const DicomFile& file);
// The same from a unit's serial number and plate or detector ID.
std::string detectorKey(const std::string& serialNumber, const std::string& detectorId);

// A zone from its text "X1,Y1,X2,Y2" (mm, decimal point, blanks allowed): the corners in any
// order. False, with why in French (UTF-8), for any other text.
bool parseZone(const std::string& text, ExclusionZone& zone, std::string& problem);
// The text parseZone reads: "X1,Y1,X2,Y2", as few decimals as the numbers need.
std::string zoneText(const ExclusionZone& zone);

// The zones of the section [zones_exclues] of an INI file, one key per detector
// ("SERIAL\PLATE=X1,Y1,X2,Y2 | X1,Y1,X2,Y2"); a zone it cannot read is named in `problems` and
// left out. A missing file has none.
ExclusionZones readExclusionZones(const std::string& path, std::vector<std::string>& problems);
// Writes one detector's zones into that section (none: its key goes); false when the file cannot
// be written.
bool writeDetectorZones(const std::string& path, const std::string& key, const std::vector<ExclusionZone>& zones);
