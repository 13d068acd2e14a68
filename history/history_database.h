#pragma once

#include <optional>
#include <string>
#include <vector>

class DicomFile;
struct MeasuredRoi;
struct UniformityResult;

// What the history keeps of one measured image.
struct ImageRecord {
  struct Circle {
    int label = 0;
    double mean = 0.0;
    double sd = 0.0;
    double snr = 0.0;
  };
  struct Uniformity {
    double pvMean = 0.0;
    double snrMean = 0.0;
    double maxDPv = 0.0;
    double maxDSnr = 0.0;
    long long deviatingPixels = 0;
    std::string verdict;
    std::string failedCriteria;
  };

  std::string sopInstanceUid;
  std::string institution;  // the site
  std::string manufacturer;
  std::string model;
  std::string serialNumber;
  std::string detectorId;  // plate or detector
  std::string acquired;    // ISO 8601, "2026-12-01T09:30:00"; empty when the header has no date
  double kvp = 0.0;
  double mas = 0.0;
  std::string anode;
  std::string filter;
  int columns = 0;
  int rows = 0;
  std::string sizeClass;  // "18x24" or "24x30"
  std::string path;
  std::string sha256;     // of the file's bytes
  std::vector<Circle> circles;
  std::optional<Uniformity> uniformity;
  bool baseline = false;  // the reference of its unit, plate and size class
};

// The record of a measured image, from its header, its circles and, when there is one, its
// uniformity analysis, with the file's canonical absolute path. Reads the file once more for its
// hash, unless told not to (the window hashes apart, so that selecting an image does not wait).
ImageRecord imageRecord(const DicomFile& file, const std::vector<MeasuredRoi>& circles,
                        const UniformityResult* uniformity, bool withHash = true);

// A path as absolute, with no "." or ".." and no link left where the file exists; the path as it
// is when it cannot be made so.
std::string canonicalPath(const std::string& path);

// The SHA-256 of a file's bytes, in hexadecimal; empty when it cannot be read.
std::string fileSha256(const std::string& path);

// The results database: SQLite through Qt SQL, one file that the window and batch runs share.
// Each image is written in one transaction; the file uses write-ahead logging and waits for a
// writer that holds it, so that two programs can record at the same time. Every method returns
// false (or nothing) on failure, with the reason in error().
class HistoryDatabase {
public:
  // The schema's version; older files are brought to it when opened.
  static constexpr int kSchemaVersion = 3;

  HistoryDatabase();
  HistoryDatabase(const HistoryDatabase&) = delete;
  HistoryDatabase& operator=(const HistoryDatabase&) = delete;
  ~HistoryDatabase();

  // $XDG_DATA_HOME/falvane/historique.sqlite (by default ~/.local/share/falvane/).
  static std::string defaultPath();

  // Opens the file (creating it and its folder when missing) and brings its schema up to date.
  bool open(const std::string& path);
  bool isOpen() const;
  const std::string& error() const { return failure; }
  int schemaVersion();

  // Records an image, replacing the record of the same SOP Instance UID.
  bool record(const ImageRecord& image);
  // Makes the image of that UID the reference of its unit, plate and size class.
  bool markBaseline(const std::string& sopInstanceUid);
  // Sets the hash of a recorded image's file.
  bool setFileHash(const std::string& sopInstanceUid, const std::string& sha256);

  // The reference of the image's unit, plate and size class: the one marked, otherwise the first
  // recorded by acquisition date. Nothing when there is none, or for an image not recorded.
  std::optional<ImageRecord> baselineOf(const ImageRecord& image);
  // The records of a unit (serial number) and plate or detector, in acquisition order; every
  // record when both are empty.
  std::vector<ImageRecord> records(const std::string& serialNumber = std::string(),
                                   const std::string& detectorId = std::string());
  std::optional<ImageRecord> find(const std::string& sopInstanceUid);
  // Every unit (serial number) and plate or detector recorded, in order.
  std::vector<std::pair<std::string, std::string>> detectors();

private:
  bool fail(const std::string& what);
  bool migrate();
  std::optional<ImageRecord> readImage(long long imageId);

  std::string connection;
  std::string failure;
};

// The creation of the first schema version, for the tests that open an old file.
extern const char* const kFirstSchema[];
