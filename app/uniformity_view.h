#pragma once

#include "uniformity.h"

#include <QAbstractTableModel>
#include <QString>

// What the window shows of an image's uniformity, apart from its widgets: the verdict beside the
// buttons and the artefacts of the "Homogénéité" tab.

// The colour family of a verdict: a conforming image with artefacts to look at is neither a
// plain "Conforme" nor a failure.
enum class VerdictTone { Conforming, ToExamine, Failing, NotEvaluable };
VerdictTone verdictTone(const UniformityResult& result);

// The verdict beside the buttons: "Homogénéité : Conforme, à examiner : 2 artefacts", with what
// failed, why it could not be judged or the artefacts to look at as its tooltip.
struct VerdictBadge {
  QString text;
  QString tooltip;
  VerdictTone tone = VerdictTone::NotEvaluable;
};
VerdictBadge verdictBadge(const UniformityResult& result);

// The artefact search of an image on one line: "2 à examiner ; bruit local 0,16 %, seuil
// appliqué 3,00 %" ("aucun", "2 non conformes"); a dash when no map was made.
QString artefactSearchText(const UniformityResult& result);

// The artefacts of an image, one row each, the most marked first: their kind, place (x, y in
// mm), area, length x width and extreme contrast, in French numbers whatever the locale.
class ArtefactTableModel : public QAbstractTableModel {
  Q_OBJECT

public:
  enum Column { Kind, X, Y, Area, Extent, Contrast, ColumnCount };

  explicit ArtefactTableModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  // The artefacts of that result in place of those shown before.
  void show(const UniformityResult& result);
  void clear();
  // Whether the artefacts shown fail the image (artefacts_non_conformes=oui).
  bool failing() const { return failingArtefacts; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
  QString cell(const Artefact& artefact, int column) const;

  std::vector<Artefact> artefacts;
  bool failingArtefacts = false;
};
