#include "admission.h"

#include <fstream>

bool hasAcceptedFileName(const QFileInfo& file) {
  if (file.fileName().isEmpty())
    return false;
  const QString suffix = file.suffix();
  return suffix.isEmpty() || suffix == QLatin1String("dcm");
}

std::int64_t getFileSizeKb(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in)
    return 0;
  const std::streamoff size = in.tellg();
  return size > 0 ? size / 1024 + 1 : 0;
}

void toNarrowPath(std::string&) {}
