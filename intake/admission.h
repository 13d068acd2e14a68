#pragma once

#include <QFileInfo>

#include <cstdint>
#include <string>

// The file name must not be empty and its suffix must be "dcm" (exactly) or nothing.
bool hasAcceptedFileName(const QFileInfo& file);

// Size shown in the file list: n / 1024 + 1 for n > 0 bytes, 0 for an empty or unreadable file.
std::int64_t getFileSizeKb(const std::string& path);

// Rewrites a UTF-8 path into the narrow file-name encoding of the platform, which is UTF-8
// here: the path is kept as it is.
void toNarrowPath(std::string& path);
