#include "uniformity_file.h"

#include "dicom_file.h"
#include "header_text.h"

#include <QString>

#include <cmath>

namespace {

const char* const kLineEnd = "\r\n";

// Header texts without the spaces that pad DICOM values to an even length.
std::string text(const std::string& utf8) {
  return csvTextField(toLatin1Text(QString::fromStdString(utf8).trimmed().toStdString()));
}

std::string number(double value) { return frenchNumber(value, 2); }

}  // namespace

std::string uniformityHeaderLine() {
  return toLatin1Text(
             "Fichier;Date;Numéro de série;Plaque ou détecteur;Format;PV moyenne;RSB moyen;"
             "Écart PV max (%);PV x (mm);PV y (mm);Écart RSB max (%);RSB x (mm);RSB y (mm);"
             "Pixels déviants;Verdict;Critères non respectés;ROI (mm);Pas (mm);Marge (mm);"
             "Décalage;Seuil pixels (%);Tolérance PV (%);Tolérance RSB (%)") +
         kLineEnd;
}

std::string uniformityLine(const DicomFile& file, const UniformityResult& result) {
  const auto at = [&result](int index, bool x) {
    if (index < 0)
      return std::string("nan");
    const UniformityPlace& centre = result.rois[static_cast<std::size_t>(index)].centre;
    return number(x ? centre.xMm : centre.yMm);
  };
  const UniformitySettings& s = result.settings;
  std::string line = csvTextField(pathAsLatin1(file.getPath()));
  for (const std::string& field :
       {text(file.getCreationDate()), text(file.getSerialNumber()), text(file.getPlateOrDetectorId()),
        file.getSizeClass(), number(result.pvMean), number(result.snrMean), number(result.maxDPv),
        at(result.worstPv, true), at(result.worstPv, false), number(result.maxDSnr), at(result.worstSnr, true),
        at(result.worstSnr, false), std::to_string(result.deviatingPixels), result.verdict(),
        text(result.failedCriteria()), number(s.roiMm), number(s.stepMm), number(s.marginMm), number(s.offset),
        number(s.pixelPct), number(s.tolerancePv), number(s.toleranceSnr)})
    line += ";" + field;
  return line + kLineEnd;
}
