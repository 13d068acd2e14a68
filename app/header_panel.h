#pragma once

#include <QTableWidget>

#include <string>

class DicomFile;

// The information panel: the twelve header values of the image on display, one row each, with
// "Aucune valeur" in italics where the header has none. A value longer than its cell is cut in
// the middle ("…") and reads in full in its tooltip; "Copier la valeur" (context menu, Ctrl+C)
// puts it on the clipboard.
class HeaderPanel : public QTableWidget {
  Q_OBJECT

public:
  explicit HeaderPanel(QWidget* parent);

  void showValues(const DicomFile& file);
  void clearValues() { clearContents(); }
  // The full value of the current row, on the clipboard.
  void copyValue();

protected:
  void keyPressEvent(QKeyEvent* event) override;

private:
  void setValue(int row, std::string value);
};
