#pragma once

#include "baseline.h"
#include "admission.h"
#include "exclusion_zones.h"
#include "tomosynthesis_settings.h"
#include "uniformity.h"

#include <iosfwd>
#include <string>
#include <vector>

// What one run of the batch export is asked to do.
struct BatchRequest {
  std::vector<std::string> paths;  // files, or folders taken recursively in name order
  std::string roiFolder;           // empty: found as the window finds it (findRoiFolder)
  std::string option = "CR et DR";
  std::string output;              // "-": standard output
  bool showProgress = false;
  bool verbose = false;            // names the ROI folder and lists its files on the report
  std::string uniformityOutput;    // the uniformity file, one line per image; empty: none
  UniformitySettings uniformity;
  // The uniformity settings given for this run (key of [uniformite], text), handed on as they
  // were typed to falvane-report, which reads the same settings file and applies them alike.
  std::vector<std::pair<std::string, std::string>> uniformityOptions;
  ExclusionZones zones;            // left out of the uniformity analysis: per detector, and for the run
  AdmissionSettings admission;     // the classes admitted besides mammography for processing
  TomosynthesisSettings tomosynthesis;  // the plane analysed in a volume, and the tolerances of its test
  std::string tomoProfileOutput;   // each tomosynthesis object's profile over its frames; empty: none
  std::string mapsFolder;          // each image's d_PV and d_SNR maps as PNG files; empty: none
  std::string historyFile;         // the results database the run records into; empty: none
  std::string baselineReport;      // each image against its reference (needs the history); empty: none
  BaselineCriteria criteria;       // how far from its reference an image may be
  // The PDF report of the units and plates of the images recorded, over the days of their
  // acquisition, with the run's settings; empty: none.
  std::string pdfReport;
  double decodeLimitSeconds = 120.0; // longest decoding of a compressed image, in its own process
};

// Exit status of a batch run: every image exported, some refused or failed, or the output
// could not be written.
enum BatchStatus { kBatchDone = 0, kBatchIncomplete = 1, kBatchFailed = 2 };

// Admits, measures and exports every image of the request into one file, as the window's export
// writes it. Refusals and failures are reported on `report`, one line each, and the run ends with
// a one-line summary there. A compressed image is decoded in a process of its own, so that a
// decoder that fails on a damaged file ends that image's line and not the run; native pixels are
// read in the run, into one reused buffer. The file is put in place when the run is over; an
// output that is one of the images is refused before anything is written.
BatchStatus runBatchExport(const BatchRequest& request, std::ostream& report);

// The files named by the paths: files as given, folders walked recursively in name order.
// A folder that cannot be read is skipped, with a line in `problems`.
std::vector<std::string> collectImages(const std::vector<std::string>& paths,
                                       std::vector<std::string>& problems);
