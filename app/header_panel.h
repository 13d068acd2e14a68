#pragma once

#include <QTableWidget>

#include <string>

class DicomFile;

// The information panel: the twelve header values of the image on display, one row each, with
// "Aucune valeur" in italics where the header has none.
class HeaderPanel : public QTableWidget {
  Q_OBJECT

public:
  explicit HeaderPanel(QWidget* parent);

  void showValues(const DicomFile& file);
  void clearValues() { clearContents(); }
  // As wide as the longest value, and never narrower than the panel.
  void fitValueColumn();

private:
  void setValue(int row, std::string value);
};
