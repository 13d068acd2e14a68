#pragma once

#include "tomosynthesis_settings.h"

#include <cmath>
#include <limits>
#include <map>
#include <string>

class DicomFile;

// How a detector's stored value follows the dose K: linearly (the signal is the value less its
// dark level), or as value = A·ln(K) + B, or value = A·√K + B (CR plates, some raw detectors).
// For a MONOCHROME1 detector with a logarithmic response, A is negative.
struct DetectorResponse {
  enum class Kind { Linear, Logarithmic, SquareRoot };
  Kind kind = Kind::Linear;
  double a = 1.0;
  double b = 0.0;
  double darkLevel = std::numeric_limits<double>::quiet_NaN();  // NaN: the settings' offset
  bool known = false;  // given in the register of units (a response or a dark level), not the default

  bool linear() const { return kind == Kind::Linear; }
  // The signal of a stored value through a non-linear response: exp((v - B) / A) or ((v - B) / A)².
  double signalOf(double value) const {
    const double x = (value - b) / a;
    return kind == Kind::Logarithmic ? std::exp(x) : x * x;
  }
};

// A response from the register's text: "lineaire" (or empty), "logarithmique A B", "racine A B"
// (decimal point or comma, A not 0). False, with why in French (UTF-8), for any other text.
bool parseDetectorResponse(const std::string& text, DetectorResponse& response, std::string& problem);

// The response as the uniformity file and the verdicts name it, in French (UTF-8):
// "linéaire, offset 50", "logarithmique (A=-1000, B=3500)", "racine (A=20, B=10)".
std::string responseText(const DetectorResponse& response, double offset);
// The same as the criteria of a judgment keep it: "lineaire", "logarithmique A B", "racine A B".
std::string responseKey(const DetectorResponse& response);

// The responses of the units of the register, and their tomosynthesis block and plane, by
// detectorKey.
struct DetectorResponses {
  std::map<std::string, DetectorResponse> byDetector;
  std::map<std::string, UnitTomosynthesis> tomosynthesisByDetector;

  // That image's unit's response; the linear default, not known, when the register has none.
  DetectorResponse responseFor(const DicomFile& file) const;
  // That image's unit's block and plane; neither set when the register has none.
  UnitTomosynthesis tomosynthesisFor(const DicomFile& file) const;
};
