/*
 * Copies one history into another, then reads the copy back to check it. The images go first,
 * because the units are then looked up in the destination; unit settings, comments and reference
 * marks follow. The check finds each image again, compares a sample in full with sameRecord, and
 * looks up each mark and comment. The first failure stops the work with its reason in the problem
 * text, and nothing here undoes what was already written.
 */
#include "history_copy.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <set>

namespace {

// NaN is never equal to itself, so a plain == would report two records that lack the same figure
// as different. Other values must match exactly, without a tolerance.
bool sameNumber(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// A number of the register as setUnit() takes it: empty for the settings'.
std::string level(double value) { return std::isnan(value) ? std::string() : QString::number(value, 'g', 17).toStdString(); }

// Rows are compared by position, so the same rows in another order count as different.
bool sameProfile(const ImageRecord::StackProfile& a, const ImageRecord::StackProfile& b) {
  if (a.kind != b.kind || !sameNumber(a.tolerancePct, b.tolerancePct) || a.analysed != b.analysed ||
      a.rows.size() != b.rows.size())
    return false;
  for (std::size_t i = 0; i < a.rows.size(); ++i) {
    const ImageRecord::ProfileRow &x = a.rows[i], &y = b.rows[i];
    if (x.index != y.index || x.frame != y.frame || !sameNumber(x.position, y.position) ||
        !sameNumber(x.roiMean, y.roiMean) || !sameNumber(x.roiSnr, y.roiSnr) || !sameNumber(x.fieldMean, y.fieldMean) ||
        !sameNumber(x.fieldSnr, y.fieldSnr) || !sameNumber(x.departurePct, y.departurePct) || x.finding != y.finding)
      return false;
  }
  return true;
}

}  // namespace

// Stops at the first difference, names it in French after the UID and returns false; the
// difference text is left untouched when the records match.
bool sameRecord(const ImageRecord& a, const ImageRecord& b, std::string& difference) {
  const auto differs = [&](const char* what) {
    difference = a.sopInstanceUid + " : " + what + " différent";
    return false;
  };
  if (a.sopInstanceUid != b.sopInstanceUid)
    return differs("UID");
  // The last two entries compare only the number of circles and the presence of a uniformity
  // analysis. The code below relies on both when it reads b's circles by a's index and
  // dereferences b.uniformity.
  const std::pair<const char*, bool> texts[] = {
      {"site", a.institution == b.institution},     {"fabricant", a.manufacturer == b.manufacturer},
      {"modèle", a.model == b.model},               {"numéro de série", a.serialNumber == b.serialNumber},
      {"plaque", a.detectorId == b.detectorId},     {"date", a.acquired == b.acquired},
      {"anode", a.anode == b.anode},                {"filtre", a.filter == b.filter},
      {"format", a.sizeClass == b.sizeClass},       {"chemin", a.path == b.path},
      {"empreinte", a.sha256 == b.sha256},          {"date d'enregistrement", a.recorded == b.recorded},
      {"kV", sameNumber(a.kvp, b.kvp)},             {"mAs", sameNumber(a.mas, b.mas)},
      {"colonnes", a.columns == b.columns},         {"lignes", a.rows == b.rows},
      {"test", a.test == b.test},                   {"plan", a.plane == b.plane},
      {"hauteur du plan", sameNumber(a.planeHeightMm, b.planeHeightMm)},
      {"nombre de ROIs", a.circles.size() == b.circles.size()},
      {"homogénéité", a.uniformity.has_value() == b.uniformity.has_value()}};
  for (const auto& [what, same] : texts)
    if (!same)
      return differs(what);
  for (std::size_t i = 0; i < a.circles.size(); ++i) {
    const ImageRecord::Circle &x = a.circles[i], &y = b.circles[i];
    if (x.label != y.label || !sameNumber(x.mean, y.mean) || !sameNumber(x.sd, y.sd) || !sameNumber(x.snr, y.snr))
      return differs("ROI");
  }
  if (a.uniformity) {
    const ImageRecord::Uniformity &x = *a.uniformity, &y = *b.uniformity;
    if (!sameNumber(x.pvMean, y.pvMean) || !sameNumber(x.snrMean, y.snrMean) || !sameNumber(x.maxDPv, y.maxDPv) ||
        !sameNumber(x.maxDSnr, y.maxDSnr) || x.deviatingPixels != y.deviatingPixels || x.verdict != y.verdict ||
        x.failedCriteria != y.failedCriteria)
      return differs("homogénéité");
    if (x.criteria != y.criteria || x.judgments != y.judgments || x.judgedAt != y.judgedAt || x.judgedBy != y.judgedBy)
      return differs("jugement");
    if (!sameProfile(x.profile, y.profile))
      return differs("profil");
  }
  return true;
}

bool copyHistory(HistoryDatabase& from, HistoryDatabase& to, HistoryCopyCheck& check, std::string& problem) {
  check = HistoryCopyCheck();
  const std::vector<ImageRecord> images = from.records();
  // An empty list alone is no failure: a history without images goes on with nothing to record.
  // Only together with an error text does it stop the copy.
  if (!from.error().empty() && images.empty()) {
    problem = from.error();
    return false;
  }
  // Each image with its first judgment, then the ones made again after it, in order, each with
  // its criteria, when and by whom.
  for (const ImageRecord& image : images) {
    std::vector<ImageRecord::Uniformity> judgments;
    if (image.uniformity && image.uniformity->judgments > 1)
      judgments = from.judgments(image.sopInstanceUid);
    // The record goes in with its first judgment and the later ones are replayed in order. With
    // three judgments, the front one passes through record(), indexes 1 and 2 through rejudge(),
    // and the count rises by 3.
    ImageRecord first = image;
    if (!judgments.empty())
      first.uniformity = judgments.front();
    bool copied = to.record(first);
    for (std::size_t j = 1; copied && j < judgments.size(); ++j)
      copied = to.rejudge(image.sopInstanceUid, judgments[j], image.circles, judgments[j].judgedBy);
    if (!copied) {
      problem = image.sopInstanceUid + " : " + to.error();
      return false;
    }
    check.judgments += judgments.empty() ? (image.uniformity ? 1 : 0) : judgments.size();
  }
  // What the department set in its register: site, name, periodicity, service, nodes, the
  // detector's dark level and response, the tomosynthesis block and plane.
  for (const UnitEntry& unit : from.units()) {
    ImageRecord key;
    key.manufacturer = unit.manufacturer;
    key.model = unit.model;
    key.serialNumber = unit.serialNumber;
    key.detectorId = unit.detectorId;
    // The unit is sought by its four identifying fields, and setUnit() below is given the id found
    // in the destination, not the source's.
    const std::optional<UnitEntry> there = to.unitOf(key);
    if (!there)
      continue;  // a unit without any image: nothing of it to copy
    // Joined in list order, as "A,B", so the same nodes in another order count as a difference and
    // are written.
    std::string nodes;
    for (const std::string& node : unit.nodes)
      nodes += (nodes.empty() ? "" : ",") + node;
    std::string thereNodes;
    for (const std::string& node : there->nodes)
      thereNodes += (thereNodes.empty() ? "" : ",") + node;
    const std::pair<const char*, std::pair<std::string, std::string>> fields[] = {
        {"site", {unit.site, there->site}},
        {"nom", {unit.name, there->name}},
        {"periodicite", {std::to_string(unit.periodicity), std::to_string(there->periodicity)}},
        {"en_service", {unit.inService ? "oui" : "non", there->inService ? "oui" : "non"}},
        {"noeuds", {nodes, thereNodes}},
        {"offset", {level(unit.darkLevel), level(there->darkLevel)}},
        {"reponse", {unit.response, there->response}},
        {"epaisseur_bloc_mm", {level(unit.blockThicknessMm), level(there->blockThicknessMm)}},
        {"plan_mm", {level(unit.planeMm), level(there->planeMm)}}};
    // Only fields that differ are written, so a unit whose settings already match gets no
    // setUnit() call.
    for (const auto& [field, values] : fields)
      if (values.first != values.second && !to.setUnit(there->id, field, values.first, "copie de l'historique")) {
        problem = unit.serialNumber + "/" + unit.detectorId + " : " + to.error();
        return false;
      }
    ++check.units;
  }
  std::vector<std::pair<std::string, ImageComment>> comments;
  for (const ImageRecord& image : images)
    if (std::optional<ImageComment> comment = from.comment(image.sopInstanceUid)) {
      // Kept so that the final check compares the copy with exactly what was read here.
      comments.emplace_back(image.sopInstanceUid, *comment);
      if (!to.setComment(image.sopInstanceUid, comment->comment, comment->setBy, comment->setAt)) {
        problem = image.sopInstanceUid + " : " + to.error();
        return false;
      }
    }
  const std::vector<ReferenceMark> marks = from.marks();
  for (const ReferenceMark& mark : marks)
    if (!to.addMark(mark.sopInstanceUid, mark.setAt, mark.setBy, mark.reason)) {
      problem = mark.sopInstanceUid + " : " + to.error();
      return false;
    }

  // The check: every record and mark is there, and a sample of records holds the same values.
  const std::size_t step = std::max<std::size_t>(1, images.size() / 100);
  // With 250 images the step is 2: indexes 0, 2 and so on to 248, plus the last, 249, are
  // compared, 126 in all. Below 200 images the step is 1 and each one is compared. The minimum of
  // 1 avoids a remainder by 0 for fewer than 100.
  for (std::size_t i = 0; i < images.size(); ++i) {
    const bool sampled = i % step == 0 || i + 1 == images.size();
    // Presence is tested for each image, sampled or not; only the full comparison is limited to
    // the sample, and sameRecord writes its difference straight into the problem text.
    const std::optional<ImageRecord> copied = to.find(images[i].sopInstanceUid);
    if (!copied) {
      problem = images[i].sopInstanceUid + " : absente de la copie";
      return false;
    }
    if (sampled && !sameRecord(images[i], *copied, problem))
      return false;
    ++check.images;
    check.compared += sampled ? 1 : 0;
  }
  // A mark is matched on its four fields joined into one key. The line breaks keep neighbours
  // apart: without them "ab" then "c" would read the same as "a" then "bc".
  std::set<std::string> copiedMarks;
  for (const ReferenceMark& mark : to.marks())
    copiedMarks.insert(mark.sopInstanceUid + "\n" + mark.setAt + "\n" + mark.setBy + "\n" + mark.reason);
  for (const ReferenceMark& mark : marks) {
    if (!copiedMarks.count(mark.sopInstanceUid + "\n" + mark.setAt + "\n" + mark.setBy + "\n" + mark.reason)) {
      problem = mark.sopInstanceUid + " : référence absente de la copie";
      return false;
    }
    ++check.marks;
  }
  for (const auto& [uid, comment] : comments) {
    const std::optional<ImageComment> copied = to.comment(uid);
    // Date and author must match too, since setComment() was given the source's own.
    if (!copied || copied->comment != comment.comment || copied->setAt != comment.setAt ||
        copied->setBy != comment.setBy) {
      problem = uid + " : commentaire absent ou différent dans la copie";
      return false;
    }
    ++check.comments;
  }
  return true;
}
