#pragma once

#include <string>
#include <vector>

// The export file is written beside its target under a temporary name and renamed over the
// target only when complete: a failed or interrupted export leaves the previous file as it was.
// A target that exists and is not a regular file (a device, a pipe) is written directly, and so
// is standard output.
class ExportTarget {
public:
  struct StandardOutput {};
  explicit ExportTarget(std::string target);
  explicit ExportTarget(StandardOutput);
  ExportTarget(const ExportTarget&) = delete;
  ExportTarget& operator=(const ExportTarget&) = delete;
  // Removes the temporary file of an export that was not committed.
  ~ExportTarget();

  // Creates the empty file that the blocks are appended to; false when it cannot (see reason()).
  bool open();
  // Where the blocks are appended, for writers that open the file themselves.
  const std::string& writingPath() const { return writing; }
  // Appends bytes after open(); false when they cannot all be written (see reason()).
  bool append(const std::string& bytes);
  // Puts the written file in place of the target; false when it cannot (see reason()).
  bool commit();
  // Why the last open, append or commit failed, as the system says it in the user's language.
  const std::string& reason() const { return failure; }

private:
  bool fail();

  std::string target;
  std::string writing;
  std::string failure;
  int fd = -1;
  bool temporary = false;
  bool standardOutput = false;
};

// The first of `images` that is the same file as `output` (by device and inode), or an empty
// text: writing the export over an image would destroy the image before it is read.
std::string inputAmongImages(const std::string& output, const std::vector<std::string>& images);
