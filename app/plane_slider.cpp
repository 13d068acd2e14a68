/*
 * Ties a slider to the plane model: the slider's value is the plane index, and moves by mouse or
 * key both reach show() through valueChanged, which updates the model, then the label, then emits
 * planeChosen.
 */
#include "plane_slider.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>

PlaneSlider::PlaneSlider(QWidget* parent) : QWidget(parent), slider(new QSlider(Qt::Horizontal)), height(new QLabel) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(slider, 1);
  layout->addWidget(height);
  slider->setAccessibleName(QStringLiteral("Plan affiché"));
  slider->setPageStep(1);
  connect(slider, &QSlider::valueChanged, this, &PlaneSlider::show);
  setVisible(false);
}

void PlaneSlider::setStack(const FrameGeometry& geometry, int analysed) {
  model.setStack(geometry, analysed);
  {
    // Unblocked, setRange() could clamp an old value of 40 to 9 and send it through show(), moving
    // the model off the analysed plane before setValue() reads its index.
    const QSignalBlocker quiet(slider);
    slider->setRange(0, std::max(0, model.count() - 1));
    slider->setValue(model.index());
  }
  height->setText(model.text());
  setVisible(model.isVolume());
}

bool PlaneSlider::stepByKey(int key) {
  if (!model.isVolume() || (key != Qt::Key_PageUp && key != Qt::Key_PageDown))
    return false;
  slider->setValue(model.index() + (key == Qt::Key_PageUp ? 1 : -1));
  return true;
}

void PlaneSlider::show(int index) {
  if (!model.setIndex(index))
    return;
  height->setText(model.text());
  emit planeChosen(model.index(), model.frame());
}
