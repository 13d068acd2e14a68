#pragma once

#include "uniformity.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;
class QRubberBand;

// The "Zones exclues" tab: the zones that the shown image's unit and plate or detector leave out
// of the uniformity analysis, listed and removable, and a zone drawn on the image (a rubber band)
// to exclude.
class ZonePanel : public QWidget {
  Q_OBJECT

public:
  explicit ZonePanel(QWidget* parent);

  // The zones of the detector named, in place of those shown before.
  void showZones(const QString& detector, const std::vector<ExclusionZone>& zones);
  void clearZones();
  // The zone drawn, which "Exclure cette zone" adds; nothing: none is drawn.
  void setDrawnZone(const std::optional<ExclusionZone>& zone);

  QListWidget* zoneList() const { return list; }
  QPushButton* drawButton() const { return draw; }
  QPushButton* excludeButton() const { return exclude; }
  QPushButton* removeButton() const { return remove; }
  QLabel* drawnLabel() const { return drawn; }

signals:
  void excludeRequested(const ExclusionZone& zone);
  void removeRequested(int index);

private:
  QLabel* title;
  QListWidget* list;
  QPushButton* draw;
  QLabel* drawn;
  QPushButton* exclude;
  QPushButton* remove;
  std::optional<ExclusionZone> drawnZone;
};

// A zone's text as the tab lists it: "x -12,0 à 5,0 mm ; y 10,0 à 20,0 mm".
QString zoneLabel(const ExclusionZone& zone);

// Draws a rectangle with the mouse over the image while the "Tracer une zone" button is down, and
// gives it in the image's samples (p, q at the corners) through `placeAt`, which turns a point of
// the widget into the sample there; the image's own mouse handling (window and level) is left
// alone meanwhile.
class ZoneDrawing : public QObject {
  Q_OBJECT

public:
  using PlaceAt = std::function<bool(const QPoint& widgetPoint, double& p, double& q)>;
  ZoneDrawing(QWidget* image, PlaceAt placeAt, QObject* parent);
  void setActive(bool on);
  bool isActive() const { return active; }

signals:
  // The corners of the rectangle drawn, as samples of the turned image.
  void drawn(double p0, double q0, double p1, double q1);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QWidget* image;
  PlaceAt placeAt;
  QRubberBand* band = nullptr;
  QPoint origin;
  bool active = false;
  bool dragging = false;
};
