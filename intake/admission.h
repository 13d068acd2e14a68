#pragma once

#include <QFileInfo>
#include <QString>

#include <cstdint>
#include <string>

// The file name must not be empty and its suffix must be "dcm" (exactly) or nothing.
bool hasAcceptedFileName(const QFileInfo& file);

// The texts that tell why a file is refused, as the window's boxes and the batch export show
// them. Paths are given as shown to the user.
QString fileNameRefusalText(const QString& fileName);
QString forPresentationRefusalText(const QString& path);
QString compressedRefusalText(const QString& path);
QString duplicateRefusalText();
// A file that cannot be read or measured, with the reason (UTF-8) that the record gives.
QString unreadableText(const QString& path, const std::string& reason);

// Size shown in the file list: n / 1024 + 1 for n > 0 bytes, 0 for an empty or unreadable file.
std::int64_t getFileSizeKb(const std::string& path);

// Rewrites a UTF-8 path into the narrow file-name encoding of the platform, which is UTF-8
// here: the path is kept as it is.
void toNarrowPath(std::string& path);
