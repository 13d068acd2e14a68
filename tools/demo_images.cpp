/*
 * Builds synthetic DICOM flat-field images from a fixed table of units and writes them to a
 * folder. Each table entry gives the tags, size and signal level; flatFieldImage() turns it into
 * an image whose pixels are a function, not a stored buffer. An entry's index also sets its noise
 * seed, so reordering the table changes the noise of the images.
 */
#include "demo_images.h"

#include <cmath>
#include <memory>
#include <random>

const char* const kDemoSite = "Centre de demo Orvanel";

const std::vector<FlatField>& demoFields() {
  static const std::vector<FlatField> fields = {
      {"demo-dr-24x30.dcm", 2816, 3584, "0.085", "MONOCHROME2", "Orvanel Medical", "Mammo DR 24", "OM24-104520", "",
       "FD24-88213", "093000", 2400},
      {"demo-dr-18x24.dcm", 2118, 2824, "0.085", "MONOCHROME2", "Orvanel Medical", "Mammo DR 18", "OM18-220871", "",
       "FD18-40157", "101500", 1600},
      {"demo-cr-24x30-monochrome1.dcm", 2400, 3000, "0.1", "MONOCHROME1", "Lumeris Imaging", "CR Reader 35",
       "LCR35-03317", "IP24-0317", "", "110000", 6000},
  };
  return fields;
}

// A flat field with the heel effect (the exposure falls off from the chest wall towards the
// nipple side) and quantum noise.
SyntheticDicom flatFieldImage(const FlatField& field, unsigned seed) {
  SyntheticDicom image;
  image.columns = field.columns;
  image.rows = field.rows;
  image.photometric = field.photometric;
  image.spacing(field.spacing + "\\" + field.spacing);
  image.set(0x0008, 0x0021, "20261201").set(0x0008, 0x0031, field.acquisitionTime)
      .set(0x0008, 0x0070, field.manufacturer).set(0x0008, 0x0080, kDemoSite)
      .set(0x0008, 0x1090, field.model).set(0x0018, 0x0060, "28").set(0x0018, 0x1000, field.serialNumber)
      .set(0x0018, 0x1153, "80000").set(0x0018, 0x1191, "MOLYBDENUM").set(0x0018, 0x7050, "RHODIUM")
      .set(0x0020, 0x0062, "L");
  if (!field.plateId.empty())
    image.set(0x0018, 0x1004, field.plateId);
  // A detector's identifier and calibration; a CR plate has neither.
  if (!field.detectorId.empty())
    image.set(0x0018, 0x700A, field.detectorId).set(0x0018, 0x700C, "20261115").set(0x0018, 0x700E, "080000");
  // Drawing a number changes both objects, while the lambda's own captures are const: shared
  // pointers get round that, and copies of the image then draw from one common stream.
  auto random = std::make_shared<std::mt19937>(seed);
  auto noise = std::make_shared<std::normal_distribution<double>>(0.0, 1.0);
  const bool inverted = field.photometric == "MONOCHROME1";
  const double level = field.level;
  const double height = field.rows;
  image.pixel = [=](unsigned, unsigned y) {
    // With a level of 2400 and 3584 rows, row 0 gets 2400 and row 1792 gets 2400 * (1 - 0.06) =
    // 2256.
    const double heel = level * (1.0 - kHeelFallOff * y / height);
    // The deviation follows the square root of the signal, about 38 at 2256. Each call draws
    // afresh, so a pixel's value depends on the order in which pixels are asked for.
    const double value = heel + std::sqrt(heel) * 0.8 * (*noise)(*random);
    return inverted ? kMonochrome1Top - value : value;
  };
  return image;
}

// An index past the table throws std::out_of_range from at(), once the folder has been created.
std::string writeDemoImage(const std::filesystem::path& folder, std::size_t index) {
  std::filesystem::create_directories(folder);
  const FlatField& field = demoFields().at(index);
  const std::string path = (folder / field.fileName).string();
  // Each image its own noise, the same from one run to the next.
  flatFieldImage(field, 1234u + static_cast<unsigned>(index)).write(path);
  return path;
}

std::vector<std::string> writeDemoImages(const std::filesystem::path& folder) {
  std::vector<std::string> paths;
  for (std::size_t index = 0; index < demoFields().size(); ++index)
    paths.push_back(writeDemoImage(folder, index));
  return paths;
}
