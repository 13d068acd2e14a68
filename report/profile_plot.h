#pragma once

#include <QColor>
#include <QString>

#include <utility>
#include <vector>

class QPainter;
class QRectF;

// One quantity along a tomosynthesis object's frames: its value at each height (mm) or angle
// (degrees), each frame flagged or not.
struct ProfileSeries {
  QString name;
  QColor colour;
  bool dashed = false;
  std::vector<std::pair<double, double>> points;  // position, value; the positions rising
  std::vector<bool> flagged;
};

// A profile drawn with a painter, in the trend plots' style: its title above, a value axis and a
// position axis with French numbers and the position's name under it, each series a connected
// line of points, the frame analysed marked by a vertical line, the flagged frames (plane
// artefacts, abnormal projections) ringed in red with `flaggedName` in the legend.
class ProfilePlot {
public:
  ProfilePlot(QString title, QString positionName, std::vector<ProfileSeries> series, double analysed,
              QString analysedName, QString flaggedName);
  // The height the plot takes at that width, with `unit` device pixels per point.
  double height(QPainter& painter, double width, double unit) const;
  void draw(QPainter& painter, const QRectF& area, double unit) const;

private:
  QString title;
  QString positionName;
  std::vector<ProfileSeries> series;
  double analysed;
  QString analysedName;
  QString flaggedName;
};
