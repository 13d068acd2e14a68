/*
 * Turns the result of a uniformity analysis into semicolon-separated text: a heading line and one
 * line per image or frame, returned as strings for the caller to write. The short form of the line
 * function hands over to the long one, which joins the file's identity, the measured figures, the
 * settings and the located defects. Small helpers turn figures, places and lists into cells, and
 * leave a cell empty rather than drop it when there is nothing to show. Headings and values are
 * matched by position alone, so a column added, moved or removed in one must change in the other.
 */
#include "uniformity_file.h"

#include "artefacts.h"
#include "dicom_file.h"
#include "header_text.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

const char* const kLineEnd = "\r\n";

// Header texts without the spaces that pad DICOM values to an even length.
std::string text(const std::string& utf8) {
  // Whitespace goes from both ends while the text is still Unicode; csvTextField comes last, so it
  // works on the characters that are really written.
  return csvTextField(toLatin1Text(QString::fromStdString(utf8).trimmed().toStdString()));
}

// A number with two decimals; an empty cell for a figure that has no value.
std::string number(double value) { return std::isnan(value) ? std::string() : frenchNumber(value, 2); }

// A place as "x y" in mm; the places of a list joined by " | ".
std::string placeText(const UniformityPlace& place) { return number(place.xMm) + " " + number(place.yMm); }

// Joins the items into a single cell, as the separator holds no semicolon: places (1.5, 2) and (3,
// 4) give "1,50 2,00 | 3,00 4,00". An empty vector gives an empty cell.
template <typename T, typename F>
std::string listOf(const std::vector<T>& items, F each) {
  std::string list;
  for (const T& item : items)
    list += (list.empty() ? "" : " | ") + each(item);
  return list;
}

// The square of `index`'s deviation and its centre: three cells, empty without a square.
std::string squareCells(const UniformityResult& result, int index, bool pv) {
  // A negative index means no square. The two semicolons still make three cells, so the columns
  // after them keep their places.
  if (index < 0)
    return ";;";
  const UniformityRoi& roi = result.rois[static_cast<std::size_t>(index)];
  // `pv` picks only which deviation is shown, so it must agree with the index passed: true with a
  // PV square, false with an SNR square.
  return number(pv ? roi.dPv : roi.dSnr) + ";" + number(roi.centre.xMm) + ";" + number(roi.centre.yMm);
}

// An artefact as "x y surface longueurxlargeur contraste type": mm, mm², mm, %.
std::string artefactText(const Artefact& a) {
  return placeText(a.centre) + " " + number(a.areaMm2) + " " + number(a.lengthMm) + "x" + number(a.widthMm) + " " +
         number(a.contrastPct) + " " + artefactKindText(a.kind);
}

// The artefacts' cells, after every other: their count, the first kNamedArtefacts, the blocks'
// noise and threshold of the local-deviation map, and the artefact settings.
std::string artefactCells(const UniformityResult& result) {
  const UniformitySettings& s = result.settings;
  // The end is capped because a range past the vector's end would be undefined: 2 artefacts are
  // all named, 8 are cut to the limit, while the count cell still says 8.
  const std::vector<Artefact> named(result.artefacts.begin(),
                                    result.artefacts.begin() + static_cast<std::ptrdiff_t>(
                                                                   std::min(result.artefacts.size(), kNamedArtefacts)));
  // Without a map there is no noise or threshold to report; empty cells keep them from being read
  // as measured values.
  const bool mapped = result.deviationMap.columns > 0;
  // Seven columns in one string, separators included; they must stay in the order of the headings
  // from "Artefacts" to "Artefacts non conformes".
  return std::to_string(result.artefacts.size()) + ";" + listOf(named, artefactText) + ";" +
         (mapped ? number(result.deviationMap.noisePct) : std::string()) + ";" +
         (mapped ? number(result.deviationMap.thresholdPct) : std::string()) + ";" + number(s.artefactPct) + ";" +
         number(s.artefactMm2) + ";" + (s.artefactsNonConforming ? "oui" : "non");
}

}  // namespace

std::string uniformityHeaderLine() {
  return toLatin1Text(
             "Fichier;Date;Numéro de série;Plaque ou détecteur;Format;PV moyenne;RSB moyen;"
             "Écart PV max (%);PV x (mm);PV y (mm);Écart RSB max (%);RSB x (mm);RSB y (mm);"
             "Pixels déviants;Verdict;Critères non respectés;ROI (mm);Pas (mm);Marge (mm);"
             "Décalage;Seuil pixels (%);Tolérance PV (%);Tolérance RSB (%);"
             "Zone analysée (mm);Zone analysée (% de l'image);Carrés analysés;Carrés écartés;"
             "Carrés hors tolérance;Carrés hors tolérance (%);"
             "Écart PV le plus bas (%);PV bas x (mm);PV bas y (mm);Écart PV le plus haut (%);PV haut x (mm);PV haut y (mm);"
             "Écart RSB le plus bas (%);RSB bas x (mm);RSB bas y (mm);Écart RSB le plus haut (%);RSB haut x (mm);"
             "RSB haut y (mm);Pixels isolés;Amas;Plus grand amas (pixels);Lignes défectueuses;"
             "Pixels déviants (x y, mm);Amas (x y, pixels, largeur x hauteur);Lignes (x1 y1 - x2 y2, mm);"
             "Seuil non exposé (%);Part exclue admise (%);Longueur de ligne (mm);Amas admis (pixels);"
             "Pixels isolés admis;Carrés minimum;Zones exclues (x1 y1 x2 y2, mm);"
             "Artefacts;Artefacts (x y, mm, surface mm², longueur x largeur mm, contraste %, type);"
             "Bruit local (%);Seuil artefacts appliqué (%);Seuil artefacts (%);Surface artefact minimale (mm²);"
             "Artefacts non conformes;"
             "Réponse du détecteur;Zones saturées exclues") +
         kLineEnd;
}

std::string uniformityLine(const DicomFile& file, const UniformityResult& result) {
  return uniformityLine(file, result, std::string(), result.verdict());
}

// The verdict given replaces that one cell only: the failed criteria and the figures still come
// from `result`. Both added texts are expected in UTF-8, as they are converted here.
std::string uniformityLine(const DicomFile& file, const UniformityResult& result, const std::string& frameName,
                           const std::string& verdict) {
  // One coordinate of a square's centre, or an empty cell for a negative index, which must not
  // reach the vector.
  const auto at = [&result](int index, bool x) {
    if (index < 0)
      return std::string();
    const UniformityPlace& centre = result.rois[static_cast<std::size_t>(index)].centre;
    return number(x ? centre.xMm : centre.yMm);
  };
  const UniformitySettings& s = result.settings;
  // Negative when there is no cluster; the size cell then reads 0 instead of staying empty.
  const int largest = result.largestCluster();
  // Tested first so that an empty area gives an empty cell and not a pair of sizes.
  const std::string area = result.area.empty() ? std::string()
                                               : number(result.analysedWidthMm()) + " x " + number(result.analysedHeightMm());
  // The frame name joins the path before csvTextField, so that both make a single field.
  std::string line = csvTextField(pathAsLatin1(file.getPath()) + (frameName.empty() ? std::string() : " [" + toLatin1Text(frameName) + "]"));
  // An entry can hold several columns: each squareCells gives 3 and artefactCells 7, so the line
  // has 64 with the file name, as many as the headings. An infinite isolatedMax is written as an
  // empty cell.
  for (const std::string& field :
       {text(file.getCreationDate()), text(file.getSerialNumber()), text(file.getPlateOrDetectorId()),
        file.getSizeClass(), number(result.pvMean), number(result.snrMean), number(result.maxDPv),
        at(result.worstPv, true), at(result.worstPv, false), number(result.maxDSnr), at(result.worstSnr, true),
        at(result.worstSnr, false), std::to_string(result.deviatingPixels), toLatin1Text(verdict),
        text(result.failedCriteria()), number(s.roiMm), number(s.stepMm), number(s.marginMm), number(s.offset),
        number(s.pixelPct), number(s.tolerancePv), number(s.toleranceSnr),
        // What was analysed, and how the squares and the pixels came out.
        area, number(result.analysedSharePct()), std::to_string(result.roisAnalysed), std::to_string(result.roisLeftOut),
        std::to_string(result.deviatingSquares), number(result.deviatingSquaresPct()),
        squareCells(result, result.lowestPv, true), squareCells(result, result.highestPv, true),
        squareCells(result, result.lowestSnr, false), squareCells(result, result.highestSnr, false),
        std::to_string(result.isolatedPixels), std::to_string(result.clusters.size()),
        largest < 0 ? std::string("0") : std::to_string(result.clusters[static_cast<std::size_t>(largest)].pixels),
        std::to_string(result.lines.size()), listOf(result.firstDeviating, placeText),
        listOf(result.clusters,
               [](const DefectCluster& c) {
                 // A cluster of 7 pixels, 3 wide and 4 high, centred at (12, 30.5) reads "12,00
                 // 30,50 7 3x4".
                 return placeText(c.centre) + " " + std::to_string(c.pixels) + " " + std::to_string(c.width) + "x" +
                        std::to_string(c.height);
               }),
        listOf(result.lines, [](const DefectLine& l) { return placeText(l.first) + " - " + placeText(l.last); }),
        number(s.unexposedPct), number(s.excludedPct), number(s.lineMm), number(s.clusterPx),
        std::isinf(s.isolatedMax) ? std::string() : number(s.isolatedMax), number(s.minSquares),
        listOf(result.zonesMm, [](const ExclusionZone& z) {
          return number(z.x1) + " " + number(z.y1) + " " + number(z.x2) + " " + number(z.y2);
        }),
        artefactCells(result),
        // How the values were read as signal, and what was left out at the top of the range.
        text(result.response), text(listOf(result.saturatedAreas, [](const SaturatedArea& saturated) {
          // Left in UTF-8 here: the joined list is converted as a whole by text().
          return "zone saturée exclue : " + std::to_string(saturated.pixels) + " pixels";
        }))})
    line += ";" + field;
  // Every field brought its own leading semicolon, so none is left over before the line end.
  return line + kLineEnd;
}
