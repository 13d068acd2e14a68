#pragma once

#include "plane_position.h"

#include <QWidget>

class QLabel;
class QSlider;

// The slider through a volume's planes, with the plane's height beside it: bound to a
// PlanePosition, moved by the mouse, by the arrows of the slider when it has the focus, and by
// Page Up and Page Down wherever the window's focus is (the list's arrows move in the list).
// Hidden for a 2D image.
class PlaneSlider : public QWidget {
  Q_OBJECT

public:
  explicit PlaneSlider(QWidget* parent = nullptr);

  // Shows the volume's planes, the plane analysed first; an empty geometry hides the slider.
  void setStack(const FrameGeometry& geometry, int analysed);
  const PlanePosition& position() const { return model; }
  // Page Up one plane up, Page Down one down: the window forwards them from anywhere.
  bool stepByKey(int key);

signals:
  // The plane shown changed: its index from the lowest, and its frame in the file.
  void planeChosen(int index, int frame);

private:
  void show(int index);

  PlanePosition model;
  QSlider* slider;
  QLabel* height;
};
