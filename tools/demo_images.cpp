// falvane-demo: writes synthetic flat-field images for trying the program without clinical
// data, or large images for benchmarks.
//   falvane-demo FOLDER                 three demo images (24 x 30, 18 x 24, MONOCHROME1)
//   falvane-demo --bench COUNT FOLDER   COUNT images of 3328 x 4096 pixels
//   falvane-demo --help | --version
// Any other argument starting with "-" is a usage error (status 2), never a folder's name.
#include "app_version.h"
#include "synthetic_dicom.h"

#include <cmath>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

// One row of the tables in main. The spacing stays text because it is written twice, joined by a
// backslash, for rows and columns; `level` is the mean exposure at row 0, before noise.
struct FlatField {
  const char* name;
  unsigned columns;
  unsigned rows;
  const char* spacing;
  const char* photometric;
  const char* model;
  double level;
};

// A flat field with the heel effect (the exposure falls off from the chest wall towards the
// nipple side) and quantum noise.
SyntheticDicom flatField(const FlatField& field, unsigned seed) {
  SyntheticDicom image;
  image.columns = field.columns;
  image.rows = field.rows;
  image.photometric = field.photometric;
  image.spacing(std::string(field.spacing) + "\\" + field.spacing);
  image.set(0x0008, 0x0021, "20261201").set(0x0008, 0x0031, "093000")
      .set(0x0008, 0x0070, "Orvanel Demo").set(0x0008, 0x0080, "Centre de demo Orvanel")
      .set(0x0008, 0x1090, field.model).set(0x0018, 0x0060, "28").set(0x0018, 0x1000, "DEMO-001")
      .set(0x0018, 0x1153, "80000").set(0x0018, 0x1191, "MOLYBDENUM").set(0x0018, 0x700A, "DET-DEMO")
      .set(0x0018, 0x700C, "20261115").set(0x0018, 0x700E, "080000").set(0x0018, 0x7050, "RHODIUM")
      .set(0x0020, 0x0062, "L");
  // The pixel lambda is const and std::function may copy it, so the generator and distribution sit
  // behind shared pointers: they can advance at each call and live on with the returned image.
  auto random = std::make_shared<std::mt19937>(seed);
  auto noise = std::make_shared<std::normal_distribution<double>>(0.0, 1.0);
  const bool inverted = std::string(field.photometric) == "MONOCHROME1";
  const double level = field.level;
  const double height = field.rows;
  image.pixel = [=](unsigned, unsigned y) {
    // The loss nears 12 % at the last row: with level 2400 and 3584 rows, row 0 gives 2400, row
    // 1792 gives 2256 and the last row about 2112.
    const double heel = level * (1.0 - 0.12 * y / height);
    const double value = heel + std::sqrt(heel) * 0.8 * (*noise)(*random);
    // Inverting after the noise leaves its spread unchanged: an exposure of 6000 is stored as
    // 10383, and stored values rise as the exposure falls.
    return inverted ? 16383.0 - value : value;
  };
  return image;
}

// Goes `repeat` times through the `count` rows of the table. A folder or image that cannot be
// written ends the run with an exception for main; the images written before it stay on disk.
int writeImages(const std::filesystem::path& folder, const FlatField* fields, int count, int repeat) {
  std::filesystem::create_directories(folder);
  for (int i = 0; i < count * repeat; ++i) {
    const FlatField& field = fields[i % count];
    const std::string name =
        repeat == 1 ? std::string(field.name) : field.name + std::to_string(i + 1) + ".dcm";
    // The seed follows the index: images of one run differ in noise, while a second run of the
    // same program draws the same noise. The path is printed after the write, so standard output
    // names finished files only.
    flatField(field, 1234u + static_cast<unsigned>(i)).write((folder / name).string());
    std::cout << (folder / name).string() << "\n";
  }
  return 0;
}

const char kUsage[] =
    "Utilisation : falvane-demo DOSSIER\n"
    "              falvane-demo --bench NOMBRE DOSSIER\n";

const char kHelp[] =
    "Utilisation : falvane-demo [options] DOSSIER\n"
    "Écrit dans DOSSIER trois images DICOM synthétiques de champ plat « For Processing » (DR 24 x 30,\n"
    "DR 18 x 24 et une image CR 24 x 30 en MONOCHROME1), pour essayer Falvane sans données cliniques,\n"
    "et affiche leurs chemins.\n"
    "\n"
    "Code de sortie : 0 images écrites ; 1 une image n'a pas pu être écrite ; 2 erreur d'utilisation.\n"
    "\n"
    "Options :\n"
    "  -h, --help        Affiche cette aide.\n"
    "  -v, --version     Affiche les informations de version.\n"
    "  --bench NOMBRE    Écrit NOMBRE images de 3328 x 4096 pixels, pour les mesures de temps.\n"
    "\n"
    "Arguments :\n"
    "  DOSSIER           Le dossier où écrire les images (créé s'il n'existe pas).\n";

int usageError(const std::string& problem) {
  std::cerr << "falvane-demo : " << problem << "\n" << kUsage;
  return 2;
}

// A count of images: digits only, at least one image.
bool readCount(const std::string& text, int& count) {
  // Six digits at most keep std::stoi from overflowing. Signs and spaces are refused here; "000"
  // passes this test and is refused by the last line.
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  count = std::stoi(text);
  return count > 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool help = false;
  bool version = false;
  bool bench = false;
  int count = 0;
  std::vector<std::string> folders;
  // Help and version are only noted here and acted on after the loop, so a bad option anywhere
  // wins: `--help --foo` ends with status 2.
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "-h" || argument == "--help") {
      help = true;
    } else if (argument == "-v" || argument == "--version") {
      version = true;
    } else if (argument == "--bench") {
      // The bound is tested first because argv[argc] is a null pointer, which std::string cannot
      // take. The ++i below skips the number, which would otherwise count as a folder.
      if (i + 1 == argc || !readCount(argv[i + 1], count))
        return usageError("--bench demande un nombre d'images");
      bench = true;
      ++i;
    } else if (!argument.empty() && argument[0] == '-') {
      return usageError("option inconnue « " + argument + " »");
    } else {
      folders.push_back(argument);
    }
  }
  if (help) {
    std::cout << kHelp;
    return 0;
  }
  if (version) {
    std::cout << "falvane-demo " << kAppVersion << "\n";
    return 0;
  }
  if (folders.size() != 1)
    return usageError(folders.empty() ? "dossier manquant" : "un seul dossier");
  try {
    if (bench) {
      const FlatField large[] = {{"bench-", 3328, 4096, "0.07", "MONOCHROME2", "Bench DR", 3000}};
      return writeImages(folders.front(), large, 1, count);
    }
    // Columns times spacing gives the width in millimetres: 2816 x 0.085 is about 239, and 2400 x
    // 0.1 is 240.
    const FlatField demo[] = {
        {"demo-dr-24x30.dcm", 2816, 3584, "0.085", "MONOCHROME2", "DemoDR 24x30", 2400},
        {"demo-dr-18x24.dcm", 2118, 2824, "0.085", "MONOCHROME2", "DemoDR 18x24", 2200},
        {"demo-cr-24x30-monochrome1.dcm", 2400, 3000, "0.1", "MONOCHROME1", "DemoCR 24x30", 6000},
    };
    return writeImages(folders.front(), demo, 3, 1);
  } catch (const std::exception& e) {
    std::cerr << "falvane-demo : " << e.what() << "\n";
    return 1;
  }
}
