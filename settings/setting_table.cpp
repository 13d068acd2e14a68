/*
 * Builds the list of settings that falvane.ini may hold, each row with its label, its default as
 * text and a check for what the user types. makeTable() writes the rows through small builders,
 * which take number ranges from the readers' functions and many defaults from default-constructed
 * settings structs. A builder stores its check as a closure in `problem`: an empty result accepts
 * the text, and a refusal returns the rule to show the user. settingTable() runs makeTable() on
 * its first call and then hands out the same constant list, so row positions can serve as indexes.
 */
#include "setting_table.h"

#include "admission.h"
#include "history_settings.h"
#include "reception_settings.h"
#include "report_settings.h"
#include "tomosynthesis_settings.h"
#include "uniformity_settings.h"

#include <QDir>

#include <cmath>
#include <stdexcept>

namespace {

QString text(const std::string& utf8) { return QString::fromStdString(utf8); }

// A default number as the file writes it: "0.5", "1024"; nothing for no limit.
QString numberText(double value) { return std::isfinite(value) ? QString::number(value, 'g', 12) : QString(); }

// The words of yes or no that the readers of [admission], [historique] and [alertes] take.
bool isYesNo(const QString& value) {
  // The text is trimmed and lower-cased before the look-up, so " Oui " passes. An empty text is
  // not in the list and is refused, so a yes/no field with this check cannot be cleared to drop
  // its key.
  static const QStringList words{QStringLiteral("oui"), QStringLiteral("non"),  QStringLiteral("true"),
                                 QStringLiteral("false"), QStringLiteral("1"), QStringLiteral("0")};
  return words.contains(value.trimmed().toLower());
}

SettingDescriptor number(std::string section, std::string key, const char* label, const char* unit,
                         const NumberRange& range, double defaultValue) {
  // The braces fill SettingDescriptor by position (section, key, label, unit, kind, defaultValue,
  // choices, rule, problem), so its fields and these lists must keep the same order. numberText()
  // turns an infinite or NaN default into an empty text, and 0.5 into "0.5".
  SettingDescriptor setting{std::move(section), std::move(key), QString::fromUtf8(label), QString::fromUtf8(unit),
                            SettingKind::Number, numberText(defaultValue), {}, text(rangeText(range)), {}};
  // No default to fall back on (no limit): the key may be left out.
  const bool mayBeEmpty = setting.defaultValue.isEmpty();
  const QString rule = setting.rule;
  // The closure lives on in the table after this function returns, hence the captures by value.
  // With a default of 10, an empty text goes to numberInRange() like any other; with an infinite
  // default it is accepted before that.
  setting.problem = [range, mayBeEmpty, rule](const QString& value) {
    if (value.isEmpty() && mayBeEmpty)
      return QString();
    return numberInRange(value, range) ? QString() : rule;
  };
  return setting;
}

// A number of [uniformite]: its range and default are the uniformity's own.
SettingDescriptor uniformity(const char* key, const char* label, const char* unit) {
  // The range is looked up by name and dereferenced at once, so a row may name only a key that
  // uniformityRange() knows. The default is read from a fresh UniformitySettings.
  return number("uniformite", key, label, unit, *uniformityRange(key),
                uniformitySettingValue(UniformitySettings{}, key));
}

// A number of [reception] or [alertes]: its range is the node's own.
SettingDescriptor node(const char* section, const char* key, const char* label, const char* unit, double defaultValue) {
  // Section and key together select the range, and the pair must have one because the result is
  // dereferenced at once. The default comes from the caller, unlike in uniformity().
  return number(section, key, label, unit, *nodeSettingRange(section, key), defaultValue);
}

// A number of [tomosynthese]: its range and default are the tomosynthesis test's own; the plane's
// height has no default of its own (half the block), so it may be left out.
SettingDescriptor tomosynthesis(const char* key, const char* label, const char* unit) {
  for (const TomosynthesisSettingRange& range : tomosynthesisSettingRanges())
    if (std::string(range.key) == key) {
      // `member` is a pointer to member: each range entry says which field to read from a
      // default-constructed TomosynthesisSettings.
      const double defaultValue = TomosynthesisSettings{}.*range.member;
      // A negative default stands for none: -1 would become NaN, then an empty defaultValue in
      // number(), which then lets the field be left empty. A default of 0 is kept and written "0".
      // A number that is typed is held to the range in either case.
      return number("tomosynthese", key, label, unit, NumberRange{range.lowest, range.highest},
                    defaultValue >= 0 ? defaultValue : std::nan(""));
    }
  // Reached when a row of makeTable() names a key that has no range. The throw leaves the static
  // table in settingTable() unbuilt, so the next call builds it again and fails the same way.
  throw std::logic_error(std::string("no range for [tomosynthese] ") + key);
}

// `takes` replaces the usual yes/no test when a setting is checked by its own reader, as
// artefacts_non_conformes is. The rule shown stays "oui ou non" either way.
SettingDescriptor yesNo(std::string section, std::string key, const char* label, bool defaultValue,
                        std::function<bool(const QString&)> takes = isYesNo) {
  SettingDescriptor setting{std::move(section), std::move(key), QString::fromUtf8(label), {}, SettingKind::YesNo,
                            defaultValue ? QStringLiteral("oui") : QStringLiteral("non"), {}, QStringLiteral("oui ou non"),
                            {}};
  setting.problem = [takes](const QString& value) { return takes(value) ? QString() : QStringLiteral("oui ou non"); };
  return setting;
}

// A text; `rule` says what it must be when `takes` may refuse it.
SettingDescriptor words(SettingKind kind, std::string section, std::string key, const char* label,
                        const std::string& defaultValue = {}, std::function<bool(const QString&)> takes = {},
                        const char* rule = "") {
  SettingDescriptor setting{std::move(section), std::move(key), QString::fromUtf8(label), {}, kind, text(defaultValue),
                            {}, QString::fromUtf8(rule), {}};
  const QString said = setting.rule;
  // A missing `takes` tests false, so such a row accepts any text, empty included. A row that
  // passes `takes` must also pass a rule that is not empty: `said` is what a refusal returns, and
  // an empty text would read as accepted.
  setting.problem = [takes, said](const QString& value) { return !takes || takes(value) ? QString() : said; };
  return setting;
}

// `takes` alone decides whether a value is accepted, while `choices` supplies the words offered
// and named in the rule. The two must agree, or a listed word could be refused.
SettingDescriptor choice(std::string section, std::string key, const char* label, const QString& defaultValue,
                         std::vector<std::pair<QString, QString>> choices, std::function<bool(const QString&)> takes) {
  QStringList words;
  for (const auto& choice : choices)
    words.push_back(choice.first);
  // The words aucune, starttls and tls give "aucune, starttls ou tls". last() needs at least one
  // choice. The words have to be collected before `choices` is moved into the descriptor below.
  const QString rule = words.mid(0, words.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" ou ") + words.last();
  SettingDescriptor setting{std::move(section), std::move(key), QString::fromUtf8(label), {}, SettingKind::Choice,
                            defaultValue, std::move(choices), rule, {}};
  setting.problem = [takes, rule](const QString& value) { return takes(value) ? QString() : rule; };
  return setting;
}

// Asks the uniformity's own setter whether it takes the value, by letting it write into a scratch
// object that is then dropped. Its error text is dropped too, since yesNo() has its own rule to
// show.
bool uniformityYesNo(const char* key, const QString& value) {
  UniformitySettings scratch;
  std::string ignored;
  return setUniformitySetting(scratch, key, value.toStdString(), ignored);
}

std::vector<SettingDescriptor> makeTable() {
  using K = SettingKind;
  // These default-constructed structs are a source of defaults, so a changed initial value in one
  // of them shows up in the rows below. The rows keep copies and no reference to these locals,
  // which end with the function.
  const ReceptionSettings reception;
  const AlertSettings alerts;
  const HistorySettings history;
  const ReportSettings report;
  // A row's position becomes its index in SettingsModel. A key alone does not identify a row:
  // tolerance_pv is in both uniformite and tomosynthese, and mot_de_passe in both historique and
  // alertes, so look-ups need the section as well. A row with neither default nor check, such as
  // operateur, starts empty and accepts anything.
  return {
      uniformity("roi_mm", "Côté des ROIs", "mm"),
      uniformity("step_mm", "Pas entre deux ROIs", "mm"),
      uniformity("margin_mm", "Marge au bord du champ exposé", "mm"),
      uniformity("offset", "Offset (niveau sans signal)", ""),
      uniformity("pixel_pct", "Écart d'un pixel défectueux", "%"),
      uniformity("tolerance_pv", "Tolérance sur l'écart de PV", "%"),
      uniformity("tolerance_snr", "Tolérance sur l'écart de RSB", "%"),
      uniformity("unexposed_pct", "Seuil du champ non exposé", "%"),
      uniformity("excluded_pct", "Part exclue admise dans un carré", "%"),
      uniformity("line_mm", "Longueur d'une ligne défectueuse", "mm"),
      uniformity("cluster_px", "Taille admise d'un amas", "pixels"),
      uniformity("isolated_max", "Pixels isolés admis (vide : sans limite)", "pixels"),
      uniformity("min_squares", "Nombre minimal de carrés analysés", ""),
      uniformity("min_field_cm2", "Surface minimale du champ exposé", "cm²"),
      uniformity("saturation_px", "Zone saturée exclue au-delà de", "pixels"),
      uniformity("artefact_pct", "Seuil d'un artefact", "%"),
      uniformity("artefact_mm2", "Surface minimale d'un artefact", "mm²"),
      yesNo("uniformite", "artefacts_non_conformes", "Un artefact rend l'image non conforme",
            UniformitySettings{}.artefactsNonConforming,
            [](const QString& value) { return uniformityYesNo("artefacts_non_conformes", value); }),
      yesNo("admission", "cr", "Admettre les images brutes « Computed Radiography » et « Digital X-Ray - For Processing »",
            AdmissionSettings{}.crClasses),
      yesNo("admission", "tomosynthese", "Admettre les volumes de tomosynthèse et leurs projections « For Processing »",
            AdmissionSettings{}.tomosynthesis),
      tomosynthesis("epaisseur_bloc_mm", "Épaisseur du bloc de PMMA", "mm"),
      tomosynthesis("plan_mm", "Hauteur du plan analysé (vide : la moitié du bloc)", "mm"),
      tomosynthesis("tolerance_pv", "Tolérance sur l'écart de PV du plan", "%"),
      tomosynthesis("tolerance_snr", "Tolérance sur l'écart de RSB du plan", "%"),
      tomosynthesis("tolerance_plan_pct", "Écart admis d'un plan à ses voisins", "%"),
      tomosynthesis("tolerance_projection_pct", "Écart admis d'une projection à ses voisines", "%"),
      yesNo("historique", "enregistrer", "Enregistrer les images mesurées", history.record),
      number("historique", "tolerance", "Tolérance de reproductibilité", "%", toleranceRange(),
             history.criteria.relativePct),
      number("historique", "tolerance_points", "Tolérance sur les écarts d'homogénéité", "points", toleranceRange(),
             history.criteria.points),
      words(K::Path, "historique", "fichier", "Fichier SQLite de l'historique (vide : celui par défaut)"),
      words(K::Text, "historique", "base", "Base PostgreSQL (vide : aucune)", {},
            [](const QString& value) { return value.isEmpty() || isServerLocation(value.toStdString()); },
            "une adresse postgresql://utilisateur@serveur:5432/base"),
      words(K::Password, "historique", "mot_de_passe", "Mot de passe de la base"),
      words(K::Text, "rapport", "protocole", "Protocole appliqué", report.protocol),
      words(K::Text, "rapport", "operateur", "Opérateur"),
      words(K::Text, "rapport", "physicien", "Physicien"),
      words(K::Path, "rapport", "tableau_de_bord", "Dossier de la page d'état du service (vide : aucune)", {},
            [](const QString& value) { return value.isEmpty() || QDir::isAbsolutePath(value); }, "un chemin absolu"),
      words(K::Path, "rapport", "dernier_rapport", "Dernier rapport PDF, lié depuis la page d'état", {},
            [](const QString& value) { return value.isEmpty() || QDir::isAbsolutePath(value); }, "un chemin absolu"),
      words(K::Text, "reception", "aet", "Titre AE du nœud", reception.aeTitle, validAeTitle,
            "1 à 16 caractères ASCII, sans « \\ »"),
      node("reception", "port", "Port DICOM (0 : pas d'écoute)", "", reception.port),
      words(K::Text, "reception", "adresse", "Adresse d'écoute (vide : toutes)", {}, validListeningAddress,
            "une adresse IP ou un nom de machine"),
      words(K::Text, "reception", "nom", "Nom du nœud (vide : titre AE@machine)", {},
            [](const QString& value) { return value.isEmpty() || validNodeName(value); }, "un nom sans virgule"),
      words(K::Text, "reception", "appelants", "Appelants admis, séparés par des virgules (vide : tous)", {},
            validCallingAeTitles, "des titres AE de 1 à 16 caractères, séparés par des virgules"),
      words(K::Text, "reception", "dossiers", "Dossiers surveillés, séparés par des virgules"),
      words(K::Path, "reception", "stockage", "Dossier des images reçues (vide : celui par défaut)", {},
            validStorageFolder, "un chemin absolu"),
      node("reception", "taille_max", "Taille maximale d'une image", "Mo", reception.largestFileMb),
      node("reception", "espace_libre_min", "Espace libre minimal", "Mo", reception.smallestFreeSpaceMb),
      node("reception", "associations_max", "Appareils servis à la fois", "", reception.largestAssociations),
      node("reception", "delai_inactivite", "Délai d'inactivité d'un envoyeur", "s", reception.idleSeconds),
      node("reception", "stabilite", "Stabilité d'un fichier surveillé", "s", reception.stableSeconds),
      words(K::Text, "alertes", "smtp", "Serveur SMTP (vide : pas de courriel)"),
      node("alertes", "smtp_port", "Port SMTP (0 : celui de la sécurité)", "", alerts.smtpPort),
      choice("alertes", "securite", "Sécurité de la connexion", QStringLiteral("starttls"),
             {{QStringLiteral("aucune"), QStringLiteral("aucune")},
              {QStringLiteral("starttls"), QStringLiteral("STARTTLS")},
              {QStringLiteral("tls"), QStringLiteral("TLS")}},
             [](const QString& value) { return securityValue(value).has_value(); }),
      words(K::Text, "alertes", "utilisateur", "Utilisateur du serveur SMTP"),
      words(K::Password, "alertes", "mot_de_passe", "Mot de passe du serveur SMTP"),
      words(K::Text, "alertes", "expediteur", "Expéditeur", alerts.sender),
      words(K::Text, "alertes", "destinataires", "Destinataires, séparés par des virgules"),
      yesNo("alertes", "bureau", "Alerte aussi sur le bureau", alerts.desktop),
      node("alertes", "verification", "Recherche des contrôles manquants toutes les", "s", alerts.checkSeconds),
      node("alertes", "nouvel_essai", "Nouvel essai d'une alerte non envoyée après", "s", alerts.retrySeconds),
  };
}

}  // namespace

// Each name must be spelled like the `section` of the rows in makeTable(), since that string is
// the only link between the two lists. The sections come in the same order in both.
const std::vector<SettingSection>& settingSections() {
  static const std::vector<SettingSection> sections{
      {"uniformite", QStringLiteral("Homogénéité")}, {"admission", QStringLiteral("Admission")},
      {"tomosynthese", QStringLiteral("Tomosynthèse")},
      {"historique", QStringLiteral("Historique")},  {"rapport", QStringLiteral("Rapport")},
      {"reception", QStringLiteral("Réception")},    {"alertes", QStringLiteral("Alertes")},
  };
  return sections;
}

const std::vector<SettingDescriptor>& settingTable() {
  // A local static is initialised once even when several threads make the first call, and the
  // reference stays valid until the program ends.
  static const std::vector<SettingDescriptor> table = makeTable();
  return table;
}
