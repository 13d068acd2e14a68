#pragma once

#include "history_schema.h"
#include "server_statement.h"

#include <QVariant>

#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <cstdint>
#include <string>
#include <vector>

class BytesInFlight;
class DicomFile;
class PreparedRun;
class QSqlQuery;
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
  // The profile of a tomosynthesis object over its frames, as its judgment found it: each
  // reconstructed plane (or projection), lowest (or most negative angle) first.
  struct ProfileRow {
    int index = 0;          // from the lowest plane or most negative angle, from 0
    int frame = 0;          // its frame in the file, from 0
    double position = 0.0;  // height above the support in mm, or angle in degrees
    double roiMean = 0.0;   // the reference ROI (NaN for a projection)
    double roiSnr = 0.0;
    double fieldMean = 0.0; // the analysed area
    double fieldSnr = 0.0;
    double departurePct = 0.0;  // from its neighbours, signed, in %; NaN without neighbours
    std::string finding;        // "artefact de plan", "projection anormale" or empty
  };
  struct StackProfile {
    std::string kind;  // "plan" or "projection"; empty: no profile (a 2D image)
    double tolerancePct = 0.0;
    int analysed = -1;  // the index of the frame analysed
    std::vector<ProfileRow> rows;
  };
  struct Uniformity {
    double pvMean = 0.0;
    double snrMean = 0.0;
    double maxDPv = 0.0;
    double maxDSnr = 0.0;
    long long deviatingPixels = 0;
    std::string verdict;
    std::string failedCriteria;
    // The criteria it was judged with (judgmentCriteria()); empty for a judgment recorded before
    // they were kept.
    std::string criteria;
    std::string judgedAt;  // UTC ISO 8601; empty for now
    std::string judgedBy;  // who judged it again; empty when it was judged as it was recorded
    int judgments = 1;     // how many judgments the history keeps of the image, this one the last
    StackProfile profile;  // of a tomosynthesis object, kept with the judgment that made it
  };

  std::string sopInstanceUid;
  std::string institution;  // the site
  std::string manufacturer;
  std::string model;
  std::string serialNumber;
  std::string detectorId;  // plate or detector
  std::string acquired;    // ISO 8601, "2026-12-01T09:30:00"; empty when the header has no date
  double kvp = 0.0;
  double mas = 0.0;        // NaN when the header holds no exposure (stored as NULL)
  std::string anode;
  std::string filter;
  int columns = 0;
  int rows = 0;
  std::string sizeClass;  // "18x24" or "24x30"
  // Which weekly test the image is: empty for the 2D receptor test, "tomosynthèse" for a plane of
  // a reconstructed tomosynthesis volume, whose references, due weeks and alerts are its own.
  std::string test;
  int plane = -1;               // the reconstructed plane analysed, from 0; -1 for a 2D image
  double planeHeightMm = 0.0;   // its height above the breast support
  std::string path;
  std::string sha256;     // of the file's bytes
  std::vector<Circle> circles;
  std::optional<Uniformity> uniformity;
  bool baseline = false;  // a reference of its unit, plate and size class
  std::string recorded;   // when it was first written, UTC ISO 8601; empty for now
  // Only for the register, when the image creates its unit: "DR" or "CR", and the node that
  // received it (empty for a workstation).
  std::string kind;
  std::string receivedBy;
};

// The test of a plane of a reconstructed tomosynthesis volume (ImageRecord::test); the 2D
// receptor test is the empty text.
extern const char* const kTomosynthesisTest;  // "tomosynthèse"
// "tomosynthèse" for that test, "2D" for the other, as the report and the alerts name them.
std::string testName(const std::string& test);

// One unit, plate or detector of the department's register: what the history keys its images by
// (manufacturer, model, serial number, plate or detector), its site, the name the user gave it,
// its kind, how often its QC is due (see due_periods.h), the nodes that answer for it, and
// whether it is in service. Made by its first image.
struct UnitEntry {
  long long id = 0;  // its number in the register
  std::string manufacturer;
  std::string model;
  std::string serialNumber;
  std::string detectorId;
  std::string site;
  std::string name;
  std::string kind;
  int periodicity = 7;
  std::vector<std::string> nodes;
  bool inService = true;
  std::string registered;   // when it entered the register, UTC ISO 8601
  std::string retiredAt;    // when it was last taken out of service, UTC ISO 8601; empty when in service
  // Its detector: the dark level (NaN: the settings' offset) and the response, as typed for
  // "reponse" ("lineaire", "logarithmique a b", "racine a b"; empty: linear).
  double darkLevel = std::numeric_limits<double>::quiet_NaN();
  std::string response;
  // Its tomosynthesis calibration block and the height of the plane analysed, in mm
  // ("epaisseur_bloc_mm", "plan_mm"); NaN: the settings' (a plane not set and a block set: half
  // the block).
  double blockThicknessMm = std::numeric_limits<double>::quiet_NaN();
  double planeMm = std::numeric_limits<double>::quiet_NaN();
  // Of its recorded images:
  int images = 0;
  std::string firstAcquired;  // ISO 8601; empty when none is dated
  std::string lastAcquired;
  // Of its tomosynthesis planes: a unit that has made one is due both weekly tests, the
  // tomosynthesis test from the period of its first one.
  int tomosynthesisImages = 0;
  std::string firstTomosynthesis;  // ISO 8601; empty when none is dated
  bool answersFor(const std::string& node) const;
  // The tests due each period: the 2D test (""), and kTomosynthesisTest when it makes volumes.
  std::vector<std::string> testsDue() const;
  // The day its QC of that test is first due from: its first image, or first tomosynthesis plane.
  const std::string& firstAcquiredFor(const std::string& test) const;
};

// A change made to a unit of the register, with who and when.
struct UnitChange {
  std::string changedAt;  // UTC ISO 8601
  std::string changedBy;
  std::string field;      // one of kUnitFields
  std::string oldValue;
  std::string newValue;
};

// The fields of the register a user changes, by their names in falvane-report --set-unit:
// "site", "nom", "periodicite", "en_service", "noeuds", "offset", "reponse", "epaisseur_bloc_mm",
// "plan_mm".
extern const char* const kUnitFields[9];
// Whether the register takes that value for that field (see HistoryDatabase::setUnit); false, with
// the reason in French, otherwise.
bool acceptedUnitValue(const std::string& field, const std::string& value, std::string& problem);

// A reference marked by hand, as the history keeps it.
struct ReferenceMark {
  std::string sopInstanceUid;
  std::string setAt;
  std::string setBy;
  std::string reason;
};

// The comment or corrective action written on an image's record, with when (UTC ISO 8601) and by
// whom.
struct ImageComment {
  std::string comment;
  std::string setAt;
  std::string setBy;
};

// A reference of a unit's plate or detector and size class: it applies from its image's
// acquisition date until the next reference's. The first image with a date is the first
// reference; the others are marked by hand, each with when, by whom and why.
struct Reference {
  ImageRecord image;
  std::string setAt;   // when it was marked (or its image first recorded), UTC ISO 8601
  std::string setBy;   // who marked it; "Falvane" for the first image
  std::string reason;  // why; "première image" for the first image
  bool automatic = false;
};

// The name of the user the program runs as, recorded with a reference marked by hand.
std::string currentUserName();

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
// The same while the pixels are being read: their bytes are hashed from memory as they come in,
// those that never come (a read that gave up, values changed as they came) from the file.
std::string fileSha256(const std::string& path, BytesInFlight& flight);

// The results database, through Qt SQL: an SQLite file that the window and batch runs of one
// workstation share, or a PostgreSQL database that several workstations and nodes share. Each
// image is written in one transaction, keyed by its UID, so that programs can record at the same
// time: an SQLite file uses write-ahead logging and waits for a writer that holds it (and is
// refused on a network file system, where that does not work); a server locks each row. Every
// method returns false (or nothing) on failure, with the reason in error().
class HistoryDatabase {
public:
  // The schema's version; older files are brought to it when opened.
  static constexpr int kSchemaVersion = 9;

  HistoryDatabase();
  HistoryDatabase(const HistoryDatabase&) = delete;
  HistoryDatabase& operator=(const HistoryDatabase&) = delete;
  ~HistoryDatabase();

  // $XDG_DATA_HOME/falvane/historique.sqlite (by default ~/.local/share/falvane/).
  static std::string defaultPath();

  // Opens the history at a location, an SQLite file's path or a PostgreSQL database's address
  // ("postgresql://user@host:port/dbname"), and brings its schema up to date.
  bool open(const std::string& location);
  // Opens the SQLite file, creating it and its folder when missing.
  bool openFile(const std::string& path);
  // Connects to the PostgreSQL database with that password (empty: libpq's ~/.pgpass), which is
  // never shown nor written.
  bool openServer(const std::string& address, const std::string& password);
  HistoryBackend backend() const;
  bool isOpen() const;
  // Where it was opened: the file's path or the server's address, for another connection to it.
  const std::string& location() const { return opened; }
  const std::string& error() const { return failure; }
  // Forgets the last failure, so that error() tells whether the calls that follow failed (the
  // readers that return a list say it no other way).
  void clearError() { failure.clear(); }
  int schemaVersion();

  // Records an image, replacing the record of the same SOP Instance UID.
  bool record(const ImageRecord& image);
  // Makes the image of that UID a reference of its unit, plate and size class from its acquisition
  // date on, with why and by whom; the images acquired before it keep theirs. An image without a
  // date is refused: it cannot be placed in time.
  bool markBaseline(const std::string& sopInstanceUid, const std::string& reason = std::string(),
                    const std::string& setBy = currentUserName());
  // Marks a reference as another history had it: when, by whom and why.
  bool addMark(const std::string& sopInstanceUid, const std::string& setAt, const std::string& setBy,
               const std::string& reason);
  // Every reference marked by hand, by UID.
  std::vector<ReferenceMark> marks();
  // Sets the hash of a recorded image's file.
  bool setFileHash(const std::string& sopInstanceUid, const std::string& sha256);

  // The reference valid at the recorded image's acquisition date: the last one acquired at or
  // before it (by date, then UID). Nothing for an image without a date, or not recorded.
  std::optional<Reference> baselineOf(const ImageRecord& image);
  // Every reference of the image's unit, plate and size class, in acquisition order.
  std::vector<Reference> references(const ImageRecord& image);
  // The records of a unit (serial number) and plate or detector, by acquisition date and UID,
  // those without a date last; every record when both are empty.
  std::vector<ImageRecord> records(const std::string& serialNumber = std::string(),
                                   const std::string& detectorId = std::string());
  // The records acquired from one day to another, both included ("2025-03-01", "2025-03-31"; an
  // empty end leaves that end open), in the same order; the images without a date only when both
  // ends are open. Only those rows are read.
  std::vector<ImageRecord> recordsAcquired(const std::string& fromDay, const std::string& toDay);
  std::optional<ImageRecord> find(const std::string& sopInstanceUid);

  // Writes the comment or corrective action of a recorded image, replacing the one before; an
  // empty comment removes it. Written now unless `setAt` (UTC ISO 8601) says when it was.
  bool setComment(const std::string& sopInstanceUid, const std::string& comment,
                  const std::string& setBy = currentUserName(), const std::string& setAt = std::string());
  // The comment of an image; nothing when it has none (or on failure, said in error()).
  std::optional<ImageComment> comment(const std::string& sopInstanceUid);
  // Every unit (serial number) and plate or detector recorded, in order.
  std::vector<std::pair<std::string, std::string>> detectors();

  // The register: every unit, plate or detector, by site, manufacturer, model, serial number and
  // plate or detector.
  std::vector<UnitEntry> units();
  // The register's entry of an image's unit and plate or detector.
  std::optional<UnitEntry> unitOf(const ImageRecord& image);
  std::optional<UnitEntry> unit(long long id);
  // Changes one field of a unit ("site", "nom", "periodicite": hebdomadaire, mensuelle or a
  // number of days, "en_service": oui or non, "noeuds": names separated by commas, "offset": the
  // dark level, a number or empty for the settings', "reponse": lineaire, "logarithmique A B" or
  // "racine A B", the coefficients of value = A·ln(K) + B or A·√K + B, "epaisseur_bloc_mm" and
  // "plan_mm": a number of mm in the range of [tomosynthese], or empty for the settings') and records the change with
  // who made it; false, with the reason, for an unknown unit, field or value.
  bool setUnit(long long id, const std::string& field, const std::string& value,
               const std::string& by = currentUserName());
  std::vector<UnitChange> unitChanges(long long id);
  // The acquisition days ("2026-08-03") of the unit's judged images of one test (the 2D test by
  // default), in order, each once.
  std::vector<std::string> judgedDays(long long unitId, const std::string& test = std::string());

  // Records an alert under its key (its unit, its kind and its period or image) unless one was
  // recorded already, by this program or another sharing the history: `first` says whether this
  // call recorded it, the one that is to send it. One statement decides, never a read then a
  // write, so that two nodes on one history send each alert once.
  bool claimAlert(const std::string& key, const std::string& kind, long long unitId, const std::string& subject,
                  const std::string& raisedBy, bool& first);

  // Records a new judgment of a recorded image (with its circles measured again), keeping the
  // earlier ones; the image is then read with this one.
  bool rejudge(const std::string& sopInstanceUid, const ImageRecord::Uniformity& judgment,
               const std::vector<ImageRecord::Circle>& circles, const std::string& by = currentUserName());
  // Every judgment of an image, the first first.
  std::vector<ImageRecord::Uniformity> judgments(const std::string& sopInstanceUid);
  // The reference an image is judged against: the one valid at its date or, when the image is
  // itself a reference, the one valid just before it (a new reference is judged against the one
  // it replaces). Nothing for the first reference of its plate, or an image without a date.
  std::optional<Reference> judgingReferenceOf(const ImageRecord& image);

private:
  bool fail(const std::string& what);
  // The statement of that text on this connection, prepared at its first use and kept: a server
  // parses and plans it once per connection, and each call is one round trip instead of three
  // (prepare, execute, deallocate). Nothing, with the reason, when it cannot be prepared.
  QSqlQuery* prepared(const QString& sql);
  // Runs it with those values; its rows are read from the result, which finishes it when it goes.
  PreparedRun execute(const QString& sql, const QVariantList& values);
  // Opens a write transaction on `query`'s connection; false, with the reason, when it cannot.
  bool beginWrite(QSqlQuery& query);
  // Rolls the write transaction back and fails with `reason`.
  bool rollBack(const std::string& reason);
  bool migrate();
  // A record on a server in one statement; `raced` when another writer recorded the same image
  // meanwhile, which the transaction of recordInTransaction() then settles.
  bool recordOnServer(const ImageRecord& image, bool& raced);
  bool recordInTransaction(const ImageRecord& image);
  std::optional<ImageRecord> readImage(long long imageId);
  // The records of the images that a condition on `i` (images), `d` (detectors) and `u` (units)
  // keeps, in that order, with their circles and last judgment: three queries however many.
  std::vector<ImageRecord> readImagesWhere(const QString& condition, const QVariantList& values, const QString& order);
  std::optional<Reference> referenceAt(const ImageRecord& image, bool strictlyBefore);
  bool writeJudgment(long long imageId, const ImageRecord::Uniformity& judgment, long long replacing);
  bool writeProfile(long long judgmentId, const ImageRecord::StackProfile& profile, bool replacing);
  bool readProfile(long long judgmentId, ImageRecord::StackProfile& profile);
  bool writeCircles(long long imageId, const std::vector<ImageRecord::Circle>& circles);
  std::vector<UnitEntry> readUnits(const QString& condition, const QVariantList& values);

  HistoryDialect dialect;
  std::string connection;
  std::string opened;
  std::string failure;
  std::map<QString, std::unique_ptr<QSqlQuery>> statements;  // by their text
  ServerStatements serverStatements;  // on a server, the record's, by its shape
};

// The queries that find the reference of an image (its plate, size class and date; the last
// reference marked by then; the first image of the plate), for the tests that check that each
// is answered by an index.
extern const char* const kImagePlace;
extern const char* const kMarkedReferenceAt;
extern const char* const kFirstReference;
extern const char* const kMarkedReferenceBefore;
