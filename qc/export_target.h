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
  int slot = -1;  // where the temporary file is kept for removal on an interruption
};

// True when the two paths name one file: by device and inode when both exist, otherwise by their
// absolute paths with links and ".." resolved as far as they exist.
bool sameFile(const std::string& a, const std::string& b);

// The first of `files` that is the same file as `output`, or an empty text: writing an output
// over an input (an image, a ROI set, the history) would destroy it before it is read.
std::string inputAmongImages(const std::string& output, const std::vector<std::string>& files);

// Removes the temporary files of the outputs being written when the program is interrupted
// (SIGINT, SIGTERM, SIGHUP), then lets the signal end it as it would have.
void removeTemporariesOnInterrupt();
