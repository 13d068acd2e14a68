/*
 * Reads a detector's response from typed text and writes it back in two forms: one with decimal
 * commas for people, one with decimal points that the parser accepts again. Responses and
 * tomosynthesis values are looked up by the key that detectorKey builds from an image's header,
 * and an unlisted detector gets a default-constructed value.
 */
#include "detector_response.h"

#include "exclusion_zones.h"

#include <QString>
#include <QStringList>

namespace {

// A coefficient as few decimals as it needs, decimal comma, as the texts show numbers.
std::string coefficient(double value) {
  QString text = QString::number(value, 'g', 12);
  text.replace(QLatin1Char('.'), QLatin1Char(','));
  return text.toStdString();
}

std::string plainCoefficient(double value) { return QString::number(value, 'g', 12).toStdString(); }

}  // namespace

bool parseDetectorResponse(const std::string& typed, DetectorResponse& response, std::string& problem) {
  QString text = QString::fromStdString(typed).simplified().toLower();
  // A comma is a decimal sign here, not a separator: "racine 20,5 10" gives A = 20.5 and B = 10,
  // while "racine 20,10" has two words and is refused.
  text.replace(QLatin1Char(','), QLatin1Char('.'));
  const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  DetectorResponse read;
  if (words.isEmpty() || (words.size() == 1 && (words[0] == QLatin1String("lineaire") ||
                                                words[0] == QString::fromUtf8("linéaire")))) {
    // The whole response is replaced, here and at the end, so a dark level or `known` set before
    // the call is lost; a refused text leaves it untouched.
    response = read;
    return true;
  }
  bool okA = false, okB = false;
  if (words.size() == 3) {
    read.a = words[1].toDouble(&okA);
    read.b = words[2].toDouble(&okB);
  }
  const bool known = words[0] == QLatin1String("logarithmique") || words[0] == QLatin1String("racine");
  if (!known || !okA || !okB || !std::isfinite(read.a) || !std::isfinite(read.b) || read.a == 0.0) {
    problem = "réponse refusée « " + typed + " » (lineaire, logarithmique A B ou racine A B, A non nul)";
    return false;
  }
  read.kind = words[0] == QLatin1String("racine") ? DetectorResponse::Kind::SquareRoot
                                                   : DetectorResponse::Kind::Logarithmic;
  response = read;
  return true;
}

std::string responseText(const DetectorResponse& response, double offset) {
  const std::string coefficients = " (A=" + coefficient(response.a) + ", B=" + coefficient(response.b) + ")";
  switch (response.kind) {
    case DetectorResponse::Kind::Logarithmic: return "logarithmique" + coefficients;
    case DetectorResponse::Kind::SquareRoot: return "racine" + coefficients;
    case DetectorResponse::Kind::Linear: break;
  }
  return "linéaire, offset " + coefficient(offset);
}

std::string responseKey(const DetectorResponse& response) {
  const std::string coefficients = " " + plainCoefficient(response.a) + " " + plainCoefficient(response.b);
  switch (response.kind) {
    case DetectorResponse::Kind::Logarithmic: return "logarithmique" + coefficients;
    case DetectorResponse::Kind::SquareRoot: return "racine" + coefficients;
    case DetectorResponse::Kind::Linear: break;
  }
  // The dark level isn't part of the key: linear responses that differ only in it give the same
  // text.
  return "lineaire";
}

DetectorResponse DetectorResponses::responseFor(const DicomFile& file) const {
  const auto found = byDetector.find(detectorKey(file));
  return found == byDetector.end() ? DetectorResponse() : found->second;
}

UnitTomosynthesis DetectorResponses::tomosynthesisFor(const DicomFile& file) const {
  const auto found = tomosynthesisByDetector.find(detectorKey(file));
  return found == tomosynthesisByDetector.end() ? UnitTomosynthesis() : found->second;
}
