#pragma once

#include "admission.h"

#include <QDir>
#include <QStringList>
#include <QTableWidget>

#include <memory>
#include <string>
#include <vector>

class DicomFile;

// The file list: the DICOM files admitted, one row each with its remove button, creation date,
// size and path. It says in a box why a file is refused, and tells before a file leaves it.
class FileList : public QTableWidget {
  Q_OBJECT

public:
  explicit FileList(QWidget* parent);
  ~FileList() override;

  // Admits each path (or dropped URL) in turn, then selects the first row added.
  void add(const QStringList& paths, bool fromUrls);
  // The classes admitted besides mammography images for processing.
  void setAdmission(const AdmissionSettings& settings) { admission = settings; }
  // Takes every file out of the list.
  void removeAll();
  const std::vector<std::unique_ptr<DicomFile>>& files() const { return admitted; }
  // The file whose path the cell shows; nothing for another cell.
  const DicomFile* fileIn(int row, int column) const;
  // The parent of the last file's folder, where the file dialog opens.
  const QDir& lastFolder() const { return lastDir; }
  // Sizes the columns; after the window has taken its style, so that the headers read in full.
  void fitColumns();
  // Four rows high, or three in a short window: the rest goes to the image and its panel, and
  // the list shrinks to its three rows before they do.
  QSize sizeHint() const override;
  void setCompact(bool compact);

signals:
  // The file is about to leave the list.
  void removing(const DicomFile& file);

protected:
  // Suppr takes the selected image out, after asking.
  void keyPressEvent(QKeyEvent* event) override;

private slots:
  void onRemoveBtnClick();

private:
  void addFile(const std::string& path);
  void removeFile(int row, const std::string& path);
  const DicomFile* find(const std::string& path) const;
  QWidget* createRemoveButton();

  std::vector<std::unique_ptr<DicomFile>> admitted;
  QDir lastDir;
  AdmissionSettings admission;
  bool compact = false;
};
