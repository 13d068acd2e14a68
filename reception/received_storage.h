#pragma once

#include <atomic>
#include <string>
#include <vector>

// A DICOM UID as the standard allows it: 1 to 64 characters, numbers separated by single dots,
// none with a leading zero. Only such a UID names a file: no received value ever makes a path.
bool isValidUid(const std::string& uid);
// The value without the NUL or spaces that pad it to an even length.
std::string unpaddedUid(const std::string& value);

// "2026-12-01", the local date of today.
std::string todayFolderName();

// The storage folder of the node: each received image in a folder per day, named from its SOP
// Instance UID; the files being received under temporary names in the folder itself, renamed
// only once complete and on disk; the files refused, with their reason beside them, in refuses/.
class ReceivedStorage {
public:
  explicit ReceivedStorage(std::string root);

  const std::string& root() const { return folder; }
  // Makes the folder; false with the reason when it cannot be.
  bool prepare(std::string& reason) const;
  // A new temporary name in the storage folder (same file system as the final place).
  std::string temporaryPath();
  // Removes what an earlier run left half received: those senders were told of a failure.
  int removeTemporaries() const;
  // Removes the hidden temporary result files (".UID.csv.XXXXXX", ".UID-reference.csv.XXXXXX"...)
  // that an analysis stopped by a crash left in the days' folders; nothing else.
  int removeResultTemporaries() const;
  // The stored image of that UID, in any day's folder; empty when there is none.
  std::string storedImage(const std::string& uid) const;
  // Puts the complete temporary file in today's folder as UID.dcm, after it is written to the
  // disk. Returns the final path, or empty with the reason.
  std::string keep(const std::string& temporary, const std::string& uid, std::string& reason) const;
  // Moves (or copies, for a file that is not ours) the file into refuses/ as NAME.dcm, with
  // NAME.txt holding the reason; `name` is a valid UID or a name the node made. Returns the
  // path kept, or empty when even that failed.
  std::string refuse(const std::string& file, const std::string& name, const std::string& reason, bool copy) const;
  // Every image of the days' folders, in name order.
  std::vector<std::string> storedImages() const;
  // Free space of the folder's file system, in MB; a negative number when it cannot be known.
  double freeSpaceMb() const;

private:
  std::string folder;
  std::atomic<unsigned> counter{0};  // several associations take temporary names at once
};

// True for the name under which a result of the node is written before it is put in place.
bool isResultTemporaryName(const std::string& name);

// Writes the bytes to `path` through a temporary file beside it, on disk before it is renamed.
bool writeFileWhole(const std::string& path, const std::string& bytes);
// Makes a file's bytes durable: written to the disk, and its folder's entry too.
bool syncFileAndFolder(const std::string& path);
