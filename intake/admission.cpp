#include "admission.h"

#include <fstream>

bool hasAcceptedFileName(const QFileInfo& file) {
  if (file.fileName().isEmpty())
    return false;
  const QString suffix = file.suffix();
  return suffix.isEmpty() || suffix == QLatin1String("dcm");
}

QString fileNameRefusalText(const QString& fileName) {
  return QStringLiteral("Impossible d'ouvrir le fichier ") + fileName +
         QStringLiteral(". Veuillez vous assurer qu'il s'agit bien d'un fichier DICOM, puis réessayez.");
}

QString forPresentationRefusalText(const QString& path) {
  return QStringLiteral("L'image: ") + path +
         QStringLiteral("\nn'a pas été chargée car elle est de type ''for presentation''");
}

QString compressedRefusalText(const QString& path) {
  return QStringLiteral("L'image: ") + path + QStringLiteral("\nn'a pas été chargée car elle est au format compressée");
}

QString duplicateRefusalText() {
  return QStringLiteral("Le fichier que vous essayez d'ajouter est déjà présent dans la liste.");
}

QString unreadableText(const QString& path, const std::string& reason) {
  return QStringLiteral("Impossible de lire le fichier ") + path + QStringLiteral(" : ") +
         QString::fromStdString(reason);
}

std::int64_t getFileSizeKb(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in)
    return 0;
  const std::streamoff size = in.tellg();
  return size > 0 ? size / 1024 + 1 : 0;
}

void toNarrowPath(std::string&) {}
