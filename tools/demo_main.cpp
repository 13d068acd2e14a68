// falvane-demo: writes synthetic flat-field images for trying the program without clinical
// data, or large images for benchmarks.
//   falvane-demo FOLDER                 three demo images of three units (DR 24 x 30, DR 18 x 24,
//                                       CR 24 x 30 in MONOCHROME1)
//   falvane-demo --bench COUNT FOLDER   COUNT images of 3328 x 4096 pixels
//   falvane-demo --help | --version
// Any other argument starting with "-" is a usage error (status 2), never a folder's name.
#include "app_version.h"
#include "demo_images.h"

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

// COUNT large images for the benchmarks, each path printed as it is written.
int writeBenchImages(const std::filesystem::path& folder, int count) {
  FlatField large;
  large.columns = 3328;
  large.rows = 4096;
  large.spacing = "0.07";
  large.photometric = "MONOCHROME2";
  large.manufacturer = "Orvanel Medical";
  large.model = "Bench DR";
  large.serialNumber = "BENCH-001";
  large.detectorId = "BENCH-DET";
  large.acquisitionTime = "093000";
  large.level = 3000;
  std::filesystem::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    const std::string path = (folder / ("bench-" + std::to_string(i + 1) + ".dcm")).string();
    flatFieldImage(large, 1234u + static_cast<unsigned>(i)).write(path);
    std::cout << path << "\n";
  }
  return 0;
}

// The messages of standard error in French typography: a no-break space before ":" and inside
// « » (the demo links no Qt, and so no frenchTypography()).
#define NBSP "\u00a0"

const char kUsage[] =
    "Utilisation" NBSP ": falvane-demo DOSSIER\n"
    "              falvane-demo --bench NOMBRE DOSSIER\n";

const char kHelp[] =
    "Utilisation : falvane-demo [options] DOSSIER\n"
    "Écrit dans DOSSIER trois images DICOM synthétiques de champ plat « For Processing », une par\n"
    "appareil (un détecteur DR 24 x 30, un autre modèle DR en 18 x 24 et une plaque CR 24 x 30 en\n"
    "MONOCHROME1), pour essayer Falvane sans données cliniques, et affiche leurs chemins.\n"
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
  std::cerr << "falvane-demo" NBSP ": " << problem << "\n" << kUsage;
  return 2;
}

// A count of images: digits only, at least one image.
bool readCount(const std::string& text, int& count) {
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
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "-h" || argument == "--help") {
      help = true;
    } else if (argument == "-v" || argument == "--version") {
      version = true;
    } else if (argument == "--bench") {
      if (i + 1 == argc || !readCount(argv[i + 1], count))
        return usageError("--bench demande un nombre d'images");
      bench = true;
      ++i;
    } else if (!argument.empty() && argument[0] == '-') {
      return usageError("option inconnue «" NBSP + argument + NBSP "»");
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
    if (bench)
      return writeBenchImages(folders.front(), count);
    // Each path printed as its image is written.
    for (std::size_t index = 0; index < demoFields().size(); ++index)
      std::cout << writeDemoImage(folders.front(), index) << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "falvane-demo" NBSP ": " << e.what() << "\n";
    return 1;
  }
}
