#pragma once

#include <QTableWidget>

#include <string>

class DicomFile;
class QString;

// A header's date and time as the window shows it, to the minute: "15/11/2026 08:00:00" reads
// "15/11/2026 08:00", which a narrow column shows whole. Any other text is kept as it stands.
QString shownDateTime(const std::string& text);

// The information panel: the twelve header values of the image on display, one row each, with
// "Aucune valeur" in italics where the header has none. A value longer than its cell is cut in
// the middle ("…") and reads in full in its tooltip; "Copier la valeur" (context menu, Ctrl+C)
// puts it on the clipboard.
class HeaderPanel : public QTableWidget {
  Q_OBJECT

public:
  explicit HeaderPanel(QWidget* parent);

  // Rows of 26 pixels, or, in a short window, rows just taller than their font (20 pixels at the
  // desktop's usual size), so that the result tabs below keep their room; all twelve in sight.
  void setCompactRows(bool compact);
  int rowHeight() const;

  void showValues(const DicomFile& file);
  void clearValues() { clearContents(); }
  // The full value of the current row, on the clipboard.
  void copyValue();

protected:
  void keyPressEvent(QKeyEvent* event) override;

private:
  void setValue(int row, std::string value);
};
