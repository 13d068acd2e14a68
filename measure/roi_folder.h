#pragma once

#include <string>

// The folder of ROI definition files, found in this order:
//   1. ROIs/ of the working directory, when it exists;
//   2. the user's own sets, $XDG_DATA_HOME/falvane/ROIs/ (by default ~/.local/share/falvane/ROIs/),
//      when it exists;
//   3. the sets installed with the program, share/falvane/ROIs/ beside its bin/ folder.
// Folders end with "/". The window and falvane-export search the same way.
std::string findRoiFolder();

// $XDG_DATA_HOME/falvane/ROIs/, or ~/.local/share/falvane/ROIs/ when XDG_DATA_HOME is unset or
// not an absolute path; empty when neither is known.
std::string userRoiFolder();

// share/falvane/ROIs/ of the prefix that the running program is installed in.
std::string installedRoiFolder();

// The folder as the user can find it: absolute, with its "/" at the end.
std::string shownRoiFolder(const std::string& folder);
