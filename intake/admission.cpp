/*
 * Decides whether a file may enter the program and words the refusal the user reads when it may
 * not. admit puts the decoded path through refuseByName, then builds the DicomFile, whose
 * constructor reads the header, and passes it to refuseByContent; the first refusal found ends the
 * chain. readAdmissionSettings turns the INI section into the switches that widen the SOP classes
 * refuseByContent accepts. Nothing is kept between calls: the checks work only on their arguments
 * and on the file.
 */
#include "admission.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include <fstream>

namespace {

Refusal refused(Refusal::Reason reason, QString text) { return {reason, std::move(text)}; }

QString cannotOpenText(const QString& fileName) {
  return QStringLiteral("Impossible d'ouvrir le fichier ") + fileName +
         QStringLiteral(". Veuillez vous assurer qu'il s'agit bien d'un fichier DICOM, puis réessayez.");
}

// A raw image of one of the classes some CR readers send, admitted when the site says so.
bool admittedCrClass(const DicomFile& file, const AdmissionSettings& settings) {
  if (!settings.crClasses)
    return false;
  const std::string sop = file.getTrimmed(HeaderField::SopClassUid);
  if (sop != kComputedRadiographyUid && sop != kDigitalXRayForProcessingUid)
    return false;
  // A missing or blank intent does not count against the file, as its class has already matched;
  // "FOR PRESENTATION", or any other text, does.
  const std::string intent = file.getTrimmed(HeaderField::PresentationIntentType);
  return intent.empty() || intent == "FOR PROCESSING";
}

// A tomosynthesis object that the site admits: the reconstructed planes, or the projections for
// processing (those for presentation are refused as 2D images for presentation are).
bool admittedTomosynthesis(const DicomFile& file, const AdmissionSettings& settings) {
  const std::string sop = file.getTrimmed(HeaderField::SopClassUid);
  return settings.tomosynthesis && (sop == kBreastTomosynthesisUid || sop == kBreastProjectionForProcessingUid);
}

// Expects a word already trimmed and in lower case, as readAdmissionSettings prepares it: "OUI"
// given directly would match neither yes nor no.
bool yes(const QString& word) {
  return word == QLatin1String("oui") || word == QLatin1String("true") || word == QLatin1String("1");
}
bool no(const QString& word) {
  return word == QLatin1String("non") || word == QLatin1String("false") || word == QLatin1String("0");
}

// The class the file is of, for the refusal: its name and UID.
QString classSeen(const DicomFile& file) {
  // The text opens with a line break because it is appended to a finished message. A UID that
  // sopClassName knows gives "name (UID)", an unknown one stands alone.
  const std::string uid = file.getTrimmed(HeaderField::SopClassUid);
  if (uid.empty())
    return QStringLiteral("\nClasse SOP : aucune");
  const std::string name = sopClassName(uid);
  QString text = QStringLiteral("\nClasse SOP : ") +
                 (name.empty() ? QString::fromStdString(uid) : QString::fromStdString(name + " (" + uid + ")"));
  const std::string intent = file.getTrimmed(HeaderField::PresentationIntentType);
  if (!intent.empty())
    text += QStringLiteral(", Presentation Intent Type ") + QString::fromStdString(intent);
  return text;
}

}  // namespace

AdmissionSettings readAdmissionSettings(const std::string& path, std::vector<std::string>& problems) {
  AdmissionSettings settings;
  QSettings file(QFile::decodeName(path.c_str()), QSettings::IniFormat);
  file.setIniCodec("UTF-8");  // as editors write it
  file.beginGroup(QStringLiteral("admission"));
  for (const QString& key : file.childKeys()) {
    const QVariant raw = file.value(key);
    // QSettings splits an unquoted value at its commas into a list, which toString would turn into
    // empty text; joined again, "oui,non" is reported as the user wrote it.
    const QString value = raw.type() == QVariant::StringList ? raw.toStringList().join(QLatin1Char(',')) : raw.toString();
    const QString word = value.trimmed().toLower();
    // Keys are compared exactly while values ignore case: "cr=OUI" is taken, but a key "CR" ends
    // as nullptr and is reported as unknown.
    bool* setting = key == QLatin1String("cr")             ? &settings.crClasses
                    : key == QLatin1String("tomosynthese") ? &settings.tomosynthesis
                                                           : nullptr;
    if (!setting)
      problems.push_back(path + " [admission] réglage inconnu « " + key.toStdString() + " »");
    else if (yes(word) || no(word))
      *setting = yes(word);
    else
      problems.push_back(path + " [admission] " + key.toStdString() + " : valeur refusée « " + value.toStdString() +
                         " » (oui ou non)");
  }
  return settings;
}

// Only Unreadable keeps a kind of its own; the other reasons all become Refused, so a caller that
// must tell them apart has to look at reason before converting.
FalvaneError Refusal::error() const {
  return FalvaneError(reason == Reason::Unreadable ? FalvaneError::Kind::Unreadable : FalvaneError::Kind::Refused,
                      text.toStdString());
}

QString shownPath(const std::string& path) { return QFile::decodeName(path.c_str()); }

std::optional<Refusal> refuseByName(const QString& path) {
  const QFileInfo file(path);
  // A folder named with a final "/" has no file name: say that the folder is not there.
  if (file.fileName().isEmpty()) {
    // For "/data/absent/" the folder is reported missing; for a folder that does exist, the same
    // spelling gets the FileName refusal below.
    if (!file.exists())
      return refused(Refusal::Reason::MissingFolder, QStringLiteral("Dossier introuvable : ") + path);
    return refused(Refusal::Reason::FileName, cannotOpenText(path));
  }
  const QString suffix = file.suffix();
  if (suffix.isEmpty() || suffix == QLatin1String("dcm"))
    return std::nullopt;
  QString text = cannotOpenText(file.fileName());
  // The rule keeps "dcm" in lower case; a user with "IMG0001.DCM" is told why it is refused.
  if (suffix.compare(QLatin1String("dcm"), Qt::CaseInsensitive) == 0)
    text += QStringLiteral("\nSeuls les fichiers sans extension ou d'extension « .dcm » en minuscules sont acceptés : "
                           "renommez-le en « ") +
            file.completeBaseName() + QStringLiteral(".dcm »."); 
  return refused(Refusal::Reason::FileName, text);
}

// The order matters: a file that could not be read has no SOP class either, and would be refused
// as "for presentation" if the read failure were not tested first.
std::optional<Refusal> refuseByContent(const DicomFile& file, const AdmissionSettings& settings) {
  const QString path = shownPath(file.getPath());
  if (!file.getReadFailure().empty())
    return refused(Refusal::Reason::Unreadable, QStringLiteral("Impossible de lire le fichier ") + path +
                                                    QStringLiteral(" : ") +
                                                    QString::fromStdString(file.getReadFailure()));
  if (!file.isForProcessing() && !admittedCrClass(file, settings) && !admittedTomosynthesis(file, settings))
    return refused(Refusal::Reason::ForPresentation,
                   QStringLiteral("L'image: ") + path +
                       QStringLiteral("\nn'a pas été chargée car elle est de type ''for presentation''") + classSeen(file));
  if (file.isCompressed())
    return refused(Refusal::Reason::Compressed, QStringLiteral("L'image: ") + path +
                                                    QStringLiteral("\nn'a pas été chargée car elle est au format compressée"));
  // Reached only by classes admitted above. The geometry was worked out when the DicomFile was
  // built; here its absence becomes a refusal carrying the reason kept then.
  if (file.isFrameStack() && !file.getFrameGeometry())
    return refused(Refusal::Reason::Geometry,
                   QStringLiteral("L'image: ") + path +
                       QStringLiteral("\nn'a pas été chargée car sa géométrie de tomosynthèse est absente ou "
                                      "incohérente : ") +
                       QString::fromStdString(file.getGeometryFailure()));
  return std::nullopt;
}

// A refused name costs no disk read of the file's content, and an admitted file is returned with
// its header already read.
std::variant<DicomFile, Refusal> admit(const std::string& path, const AdmissionSettings& settings) {
  if (std::optional<Refusal> byName = refuseByName(shownPath(path)))
    return *byName;
  DicomFile file(path);
  if (std::optional<Refusal> byContent = refuseByContent(file, settings))
    return *byContent;
  return file;
}

// Only words the refusal: finding out that the file is already listed is left to the caller.
Refusal duplicateRefusal() {
  return refused(Refusal::Reason::Duplicate,
                 QStringLiteral("Le fichier que vous essayez d'ajouter est déjà présent dans la liste."));
}

// Opened at its end, the stream gives the size as its position. With the integer division, 1 byte
// shows as 1, 1023 as 1 and 1024 as 2; a failed tellg gives -1 and so 0.
std::int64_t getFileSizeKb(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in)
    return 0;
  const std::streamoff size = in.tellg();
  return size > 0 ? size / 1024 + 1 : 0;
}
