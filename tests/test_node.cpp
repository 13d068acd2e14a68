// falvane-node: a real DICOM node on the loopback, fed by DCMTK's storescu and echoscu, a real SMTP
// server of the test, watched folders written slowly; and the rules of the node against
// computations of the test's own. Runs with no display.
#include "alert.h"
#include "arrival_analysis.h"
#include "dicom_file.h"
#include "dicom_fixture.h"
#include "history_database.h"
#include "received_storage.h"
#include "reception_list.h"
#include "reception_settings.h"
#include "scoped_environment.h"
#include "smtp_mail.h"
#include "smtp_test_server.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTest>

#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

const char* const kSet = "ROI,x,y,radius\n1,0,1,0.5\n2,-1,1,0.5\n3,1,1.5,0.4\n";
const char* const kPassword = "S3cr3t-mdp!";
const char* const kForPresentation = "1.2.840.10008.5.1.4.1.1.1.2";

quint16 freePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

std::string today(int daysBefore = 0) {
  return QDate::currentDate().addDays(-daysBefore).toString(QStringLiteral("yyyyMMdd")).toStdString();
}

// A flat field of a unit's plate (its site in Latin-1, as units write it): a checkerboard of 1000 and 1020 (every square's mean 1010, SD
// 10, SNR 101: conforming), or flat at 500 (no noise: it cannot be judged, which fails the check too).
DicomFixture flatField(const std::string& uid, bool conforming, int daysBefore = 0, const std::string& plate = "PL01") {
  DicomFixture image = smallImage();
  image.set(0x0020, 0x0020, "P\\L").set(0x0020, 0x0062, "L").set(0x0008, 0x0021, today(daysBefore))
      .set(0x0008, 0x0031, "093000").set(0x0008, 0x0070, "Acme").set(0x0008, 0x1090, "Mammo 3000")
      .set(0x0018, 0x1000, "SN42").set(0x0018, 0x1004, plate).set(0x0008, 0x0080, "Clinique Sainte-Th\xE9r\xE8se")
      .set(0x0018, 0x1153, "50000").set(0x0008, 0x0018, uid);
  if (conforming)
    image.pixel = [](unsigned x, unsigned y) { return 1000.0 + 20 * ((x + y) % 2); };
  else
    image.pixel = [](unsigned, unsigned) { return 500.0; };
  return image;
}

std::string readText(const std::string& path) { return readFileBytes(path); }

// Waits with the event loop running (the test's SMTP server answers meanwhile).
bool waitFor(const std::function<bool()>& done, int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > milliseconds)
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qWait(20);
  }
  return true;
}

struct Tool {
  int status = -1;
  QString output;
};

// Runs a DCMTK tool to its end, the event loop running.
Tool runTool(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  if (!process.waitForStarted(10000))
    return {};
  waitFor([&] { return process.state() == QProcess::NotRunning; }, 120000);
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          QString::fromLocal8Bit(process.readAll())};
}

// One node in a temporary tree of its own (accents in the folder names, as users have them).
class NodeTree {
public:
  NodeTree() : root(makeTempFolder() + "/réception é") {
    fs::create_directories(root + "/ROIs");
    fs::create_directories(root + "/config/falvane");
    fs::create_directories(root + "/images");
    std::ofstream(root + "/ROIs/set CR et DR(18x24).csv") << kSet;
    port = freePort();
  }
  ~NodeTree() {
    stop();
    fs::remove_all(fs::path(root).parent_path());
  }
  NodeTree(const NodeTree&) = delete;
  NodeTree& operator=(const NodeTree&) = delete;

  // The settings file: [reception] with the port, then the given lines.
  void settings(const std::string& reception, const std::string& alerts = std::string()) {
    const std::string ini = root + "/config/falvane/falvane.ini";
    std::ofstream(ini) << "[reception]\nport=" << port << "\n" << reception << "\n[alertes]\n"
                       << (alerts.find("bureau=") == std::string::npos ? "bureau=non\n" : "") << alerts << "\n";
    // It holds the relay's password: readable by its owner only.
    fs::permissions(ini, fs::perms::owner_read | fs::perms::owner_write);
  }

  // `withBus`: the node is given the test's session bus.
  bool start(const QStringList& arguments = {}, bool withBus = false) {
    node = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(root + "/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(root + "/données"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), QString::fromStdString(root + "/état"));
    if (!withBus)
      environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove(QStringLiteral("DISPLAY"));
    node->setProcessEnvironment(environment);
    node->setWorkingDirectory(QString::fromStdString(root));
    node->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const std::size_t before = journal().size();
    node->start(QStringLiteral(FALVANE_NODE_PATH), arguments);
    if (!node->waitForStarted(10000))
      return false;
    // Ready once it says so: listening, or watching only.
    return waitFor([&] {
      const std::string since = journal().substr(std::min(before, journal().size()));
      return since.find("écoute sur le port") != std::string::npos ||
             since.find("dossier surveillé") != std::string::npos || node->state() == QProcess::NotRunning;
    }, 20000) && node->state() == QProcess::Running;
  }

  // SIGTERM, then the node's exit status (-1: it did not end by itself).
  int stop() {
    if (!node || node->state() == QProcess::NotRunning)
      return node ? node->exitCode() : -1;
    node->terminate();
    waitFor([&] { return node->state() == QProcess::NotRunning; }, 120000);
    const int status = node->exitStatus() == QProcess::NormalExit ? node->exitCode() : -1;
    node.reset();
    return status;
  }

  Tool send(const std::string& file, const QString& callingAe = QStringLiteral("UNITE1"), const QStringList& extra = {}) {
    QStringList arguments = {QStringLiteral("-aet"), callingAe, QStringLiteral("-aec"), QStringLiteral("FALVANE")};
    arguments << extra << QStringLiteral("127.0.0.1") << QString::number(port) << QString::fromStdString(file);
    return runTool(QStringLiteral("storescu"), arguments);
  }

  std::string journal() const { return readText(root + "/état/falvane/node.log"); }
  bool journalSays(const std::string& text, int milliseconds = 30000) const {
    return waitFor([&] { return journal().find(text) != std::string::npos; }, milliseconds);
  }
  std::string storage() const { return root + "/données/falvane/recus"; }
  std::string historyFile() const { return root + "/données/falvane/historique.sqlite"; }
  std::vector<ReceptionEntry> received() const { return ReceptionList(root + "/état/falvane/recus.tsv").read(); }
  // Every file under the storage folder whose name holds `text`.
  std::vector<std::string> filesNamed(const std::string& text) const {
    std::vector<std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator entry(storage(), error), end; !error && entry != end; entry.increment(error))
      if (entry->path().filename().string().find(text) != std::string::npos)
        found.push_back(entry->path().string());
    return found;
  }
  std::string image(const DicomFixture& fixture, const std::string& name) const {
    const std::string path = root + "/images/" + name;
    fixture.write(path);
    return path;
  }

  std::string root;
  quint16 port = 0;
  std::unique_ptr<QProcess> node;
};

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++found;
  return found;
}

std::string smtpSettings(quint16 port) {
  return "smtp=127.0.0.1\nsmtp_port=" + std::to_string(port) + "\nsecurite=aucune\nutilisateur=qc@clinique.fr\n"
         "mot_de_passe=" + kPassword + "\nexpediteur=falvane@clinique.fr\ndestinataires=physicien@clinique.fr\n"
         "nouvel_essai=1\n";
}

ImageRecord record(const std::string& uid, double mean, const std::string& verdict) {
  ImageRecord image;
  image.sopInstanceUid = uid;
  image.serialNumber = "SN42";
  image.detectorId = "PL01";
  image.acquired = "2026-12-01T09:30:00";
  image.mas = 50;
  image.circles = {{1, mean, 10.0, mean / 10.0}};
  image.uniformity = ImageRecord::Uniformity{mean, 101.0, 2.0, 3.0, 0, verdict, "", "", "", "", 1};
  return image;
}

}  // namespace

// The desktop's notification service, as a session bus of the test offers it.
class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
  QStringList summaries;
  QStringList bodies;

public slots:
  uint Notify(const QString& application, uint replaces, const QString& icon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout) {
    Q_UNUSED(replaces)
    Q_UNUSED(icon)
    Q_UNUSED(actions)
    Q_UNUSED(hints)
    Q_UNUSED(timeout)
    if (application == QLatin1String("Falvane")) {
      summaries << summary;
      bodies << body;
    }
    return static_cast<uint>(summaries.size());
  }
};

class TestNode : public QObject {
  Q_OBJECT

private slots:
  void uidRule_data();
  void uidRule();
  void failuresOfAnImage_data();
  void failuresOfAnImage();
  void missingChecksByPeriod_data();
  void missingChecksByPeriod();
  void mailMessageDecodesBack();
  void settingsOfTheNode();
  void receivesAnalysesAndRecords();
  void callingAeTitleNotListedIsRejected();
  void listensOnItsAddressOnly();
  void failingImageAlertsByMail();
  void missingWeeklyCheckAlertsOnce();
  void relayDownAlertWaitsAndArrivesOnce();
  void alertShownOnTheDesktop();
  void stopDuringSendLosesNothing();
  void watchedFolderTakesCompleteFilesOnce();
};

void TestNode::uidRule_data() {
  QTest::addColumn<QString>("uid");
  QTest::addColumn<bool>("valid");
  QTest::newRow("usual") << "1.2.840.10008.5.1.4.1.1.1.2.1" << true;
  QTest::newRow("one number") << "2" << true;
  QTest::newRow("zero alone") << "1.0.3" << true;
  QTest::newRow("64 characters") << QString("1.") + QString(62, '9') << true;
  QTest::newRow("65 characters") << QString("1.") + QString(63, '9') << false;
  QTest::newRow("empty") << "" << false;
  QTest::newRow("leading zero") << "1.02.3" << false;
  QTest::newRow("two dots") << "1..2" << false;
  QTest::newRow("leading dot") << ".1.2" << false;
  QTest::newRow("trailing dot") << "1.2." << false;
  QTest::newRow("parent folder") << "../../etc/passwd" << false;
  QTest::newRow("slash") << "1.2/3" << false;
  QTest::newRow("letter") << "1.2.3a" << false;
  QTest::newRow("space") << "1.2 .3" << false;
}

void TestNode::uidRule() {
  QFETCH(QString, uid);
  QFETCH(bool, valid);
  QCOMPARE(isValidUid(uid.toStdString()), valid);
  // The padding of a received value is not part of it.
  QCOMPARE(isValidUid(unpaddedUid(uid.toStdString() + std::string(1, '\0'))), valid);
}

void TestNode::failuresOfAnImage_data() {
  QTest::addColumn<double>("mean");
  QTest::addColumn<double>("referenceMean");
  QTest::addColumn<QString>("verdict");
  QTest::addColumn<QString>("filter");    // the image's; the reference's is RHODIUM
  QTest::addColumn<QString>("criteria");  // the image's judgment's
  QTest::addColumn<QStringList>("expected");  // the start of each failure
  const QString none;
  QTest::newRow("same as the reference") << 1000.0 << 1000.0 << "Conforme" << "RHODIUM" << none << QStringList();
  QTest::newRow("9.9 % off") << 1099.0 << 1000.0 << "Conforme" << "RHODIUM" << none << QStringList();
  // |1120 - 1000| / 1000 = 12 %: the mean and the SNR (mean / 10) of ROI 1, and the PV mean.
  QTest::newRow("12 % off") << 1120.0 << 1000.0 << "Conforme" << "RHODIUM" << none
                            << QStringList{QString::fromUtf8("ROI 1 moyenne : ") + QLocale(QLocale::French).toString(1120.0, 'f', 1) +
                                               QStringLiteral(" pour ") + QLocale(QLocale::French).toString(1000.0, 'f', 1) +
                                               QString::fromUtf8(" à la référence du 01/12/2026, écart 12,0 % > 10,0 %"),
                                           "ROI 1 RSB : 112,0 pour 100,0", "PV moyenne : 1"};
  // The tolerance its judgment was made with, not the settings of today.
  QTest::newRow("9.9 % off, judged at 5 %") << 1099.0 << 1000.0 << "Conforme" << "RHODIUM"
                                            << "tolerance=5\ntolerance_points=5\n"
                                            << QStringList{"ROI 1 moyenne : ", "ROI 1 RSB : ", "PV moyenne : "};
  QTest::newRow("filter changed") << 1000.0 << 1000.0 << "Conforme" << "SILVER" << none
                                  << QStringList{QString::fromUtf8("filtre différent de la référence (SILVER au lieu de "
                                                                   "RHODIUM) à la référence du 01/12/2026")};
  QTest::newRow("not conforming") << 1000.0 << 1000.0 << "Non conforme" << "RHODIUM" << none
                                  << QStringList{QString::fromUtf8("Homogénéité non conforme")};
  QTest::newRow("not judged") << 1000.0 << 1000.0 << "Non évaluable" << "RHODIUM" << none
                              << QStringList{QString::fromUtf8("Homogénéité non évaluable")};
}

void TestNode::failuresOfAnImage() {
  QFETCH(double, mean);
  QFETCH(double, referenceMean);
  QFETCH(QString, verdict);
  QFETCH(QString, filter);
  QFETCH(QString, criteria);
  QFETCH(QStringList, expected);
  ImageRecord image = record("2.25.2", mean, verdict.toStdString());
  image.filter = filter.toStdString();
  image.uniformity->criteria = criteria.toStdString();
  Reference reference;
  reference.image = record("2.25.1", referenceMean, "Conforme");
  reference.image.filter = "RHODIUM";
  const BaselineCriteria settings;  // 10 %, 5 points
  const std::vector<std::string> failures = imageFindings(image, &reference, settings);
  QCOMPARE(failures.size(), static_cast<std::size_t>(expected.size()));
  for (int i = 0; i < expected.size(); ++i)
    QVERIFY2(QString::fromStdString(failures[static_cast<std::size_t>(i)]).startsWith(expected[i]), failures[static_cast<std::size_t>(i)].c_str());
  // The reference itself is not compared with itself; and an image never analysed fails.
  QCOMPARE(imageFindings(reference.image, &reference, settings).size(), std::size_t(0));
  ImageRecord unanalysed = reference.image;
  unanalysed.uniformity.reset();
  QCOMPARE(imageFindings(unanalysed, nullptr, settings), std::vector<std::string>{"Homogénéité non analysée"});
  // A reference whose largest deviation is 0: compared in points, the same image is within.
  Reference flatReference = reference;
  flatReference.image.uniformity->maxDPv = 0.0;
  for (const std::string& failure : imageFindings(image, &flatReference, settings))
    QVERIFY2(failure.rfind("Écart PV max", 0) != 0, failure.c_str());
}

void TestNode::missingChecksByPeriod_data() {
  QTest::addColumn<double>("daysSince");
  QTest::addColumn<double>("periodDays");
  QTest::addColumn<int>("period");  // 0: not missing
  QTest::newRow("yesterday") << 1.0 << 7.0 << 0;
  QTest::newRow("exactly a week") << 7.0 << 7.0 << 0;
  QTest::newRow("eight days") << 8.0 << 7.0 << 1;
  QTest::newRow("fifteen days") << 15.0 << 7.0 << 2;
  QTest::newRow("monthly, 20 days") << 20.0 << 30.0 << 0;
  QTest::newRow("monthly, 31 days") << 31.0 << 30.0 << 1;
}

void TestNode::missingChecksByPeriod() {
  QFETCH(double, daysSince);
  QFETCH(double, periodDays);
  QFETCH(int, period);
  const QDateTime last = QDateTime::fromString(QStringLiteral("2026-12-01T09:30:00"), Qt::ISODate);
  const double now = static_cast<double>(last.toSecsSinceEpoch()) + daysSince * 86400.0;
  // An older image of the plate, and another plate imaged just now.
  std::vector<ImageRecord> images = {record("2.25.1", 1000, "Conforme"), record("2.25.2", 1000, "Conforme"),
                                     record("2.25.3", 1000, "Conforme")};
  images[0].acquired = "2026-11-20T09:30:00";
  images[2].detectorId = "PL02";
  images[2].acquired = last.addSecs(static_cast<qint64>(daysSince * 86400.0)).toString(Qt::ISODate).toStdString();
  const std::vector<MissingCheck> missing = missingChecks(images, now, periodDays);
  QCOMPARE(missing.size(), std::size_t(period ? 1 : 0));
  if (!period)
    return;
  QCOMPARE(missing[0].detectorId, std::string("PL01"));
  QCOMPARE(missing[0].lastAcquired, std::string("2026-12-01T09:30:00"));
  QCOMPARE(missing[0].period, static_cast<long long>(period));
  // Within one period the check is the same one (told once); the next period is another.
  const std::vector<MissingCheck> anHourLater = missingChecks(images, now + 3600, periodDays);
  QCOMPARE(missingCheckKey(anHourLater[0]), missingCheckKey(missing[0]));
  const std::vector<MissingCheck> aPeriodLater = missingChecks(images, now + periodDays * 86400.0, periodDays);
  QVERIFY(missingCheckKey(aPeriodLater[0]) != missingCheckKey(missing[0]));
  const Alert alert = missingCheckAlert(missing[0], periodDays);
  QVERIFY(alert.body.find("contrôle hebdomadaire manquant") != std::string::npos);
  QVERIFY(alert.body.find("Dernière image : 01/12/2026 09:30:00") != std::string::npos);
}

void TestNode::mailMessageDecodesBack() {
  AlertSettings settings;
  settings.sender = "falvane@clinique.fr";
  settings.recipients = {"a@clinique.fr", "b@clinique.fr"};
  // A subject longer than one encoded word, with accents across the cuts.
  const Alert alert{"Falvane : contrôle qualité en échec - Clinique Sainte-Thérèse, Acme Mammo 3000, n° de série "
                    "SN42, plaque ou détecteur PL01",
                    "Ligne é\n.ligne qui commence par un point\nVerdict : Non conforme\n"};
  SmtpTestServer::Message message;
  message.data = QByteArray::fromStdString(mailMessage(settings, alert, "Tue, 01 Dec 2026 09:30:00 +0100"));
  QCOMPARE(message.subject(), QString::fromStdString(alert.subject));
  QCOMPARE(message.body(), QString::fromStdString(alert.body));
  QVERIFY(message.data.contains("\r\nTo: a@clinique.fr, b@clinique.fr\r\n"));
  // Every line of the message is short and plain ASCII, as every relay takes it.
  for (const QByteArray& line : message.data.split('\n')) {
    QVERIFY2(line.size() <= 78, line.constData());
    for (char c : line)
      QVERIFY(static_cast<unsigned char>(c) < 0x80);
  }
}

void TestNode::settingsOfTheNode() {
  const std::string folder = makeTempFolder();
  const std::string path = folder + "/falvane.ini";
  std::ofstream(path) << "[reception]\naet=QC_NODE\nport=70000\nappelants=MAMMO1, MAMMO2 MAMMO3\n"
                         "dossiers=/mnt/partagé/qc, /mnt/autre\ntaille_max=250,5\nstabilite=abc\ninconnu=1\n"
                         "[alertes]\nsmtp=relais.clinique.fr\nsecurite=tls\nmot_de_passe=\"a;b,c\"\n"
                         "destinataires=a@clinique.fr, b@clinique.fr\nperiodicite=14\nbureau=peut-etre\n";
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  std::vector<std::string> problems;
  const NodeSettings settings = readNodeSettings(path, problems);
  QCOMPARE(settings.reception.aeTitle, std::string("QC_NODE"));
  QCOMPARE(settings.reception.port, 11112);  // 70000 is no port: the default stays
  QCOMPARE(settings.reception.callingAeTitles, (std::vector<std::string>{"MAMMO1", "MAMMO2", "MAMMO3"}));
  QCOMPARE(settings.reception.watchedFolders, (std::vector<std::string>{"/mnt/partagé/qc", "/mnt/autre"}));
  QCOMPARE(settings.reception.largestFileMb, 250.5);
  QCOMPARE(settings.reception.stableSeconds, 2.0);
  QCOMPARE(settings.alerts.smtpHost, std::string("relais.clinique.fr"));
  QVERIFY(settings.alerts.security == AlertSettings::Security::Tls);
  QCOMPARE(settings.alerts.password, std::string("a;b,c"));
  QCOMPARE(settings.alerts.recipients, (std::vector<std::string>{"a@clinique.fr", "b@clinique.fr"}));
  QCOMPARE(settings.alerts.periodDays, 14.0);
  QVERIFY(settings.alerts.desktop);
  // In the order QSettings gives the keys: by name.
  QCOMPARE(problems, (std::vector<std::string>{path + " [reception] réglage inconnu « inconnu »",
                                                path + " [reception] port : valeur refusée « 70000 »",
                                                path + " [reception] stabilite : valeur refusée « abc »",
                                                path + " [alertes] bureau : valeur refusée « peut-etre »"}));

  // A password in a file that others may read is not taken, and said (without the password).
  fs::permissions(path, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
  problems.clear();
  QCOMPARE(readNodeSettings(path, problems).alerts.password, std::string());
  QCOMPARE(problems.back(), "[alertes] mot_de_passe ignoré : " + path + " est lisible par d'autres utilisateurs (chmod 600 " +
                                path + ")");
  fs::remove_all(folder);
}

void TestNode::receivesAnalysesAndRecords() {
  NodeTree tree;
  tree.settings("");
  QVERIFY(tree.start());
  const Tool echo = runTool(QStringLiteral("echoscu"),
                            {"-aet", "UNITE1", "-aec", "FALVANE", "127.0.0.1", QString::number(tree.port)});
  QVERIFY2(echo.status == 0, qPrintable(echo.output));
  QVERIFY(tree.journalSays("C-ECHO de UNITE1 (127.0.0.1)"));
  // Called by another AE title, the node answers no one.
  const Tool elsewhere = runTool(QStringLiteral("echoscu"),
                                 {"-aet", "UNITE1", "-aec", "AUTRE", "127.0.0.1", QString::number(tree.port)});
  QVERIFY2(elsewhere.status != 0, qPrintable(elsewhere.output));

  // A conforming flat field: stored in today's folder under its UID, analysed, recorded.
  const std::string good = tree.image(flatField("2.25.1001", true), "bon.dcm");
  Tool sent = tree.send(good);
  QVERIFY2(sent.status == 0, qPrintable(sent.output));
  const std::string day = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
  const std::string stored = tree.storage() + "/" + day + "/2.25.1001.dcm";
  QVERIFY(fs::exists(stored));
  QVERIFY(tree.journalSays("verdict : Conforme"));
  {
    HistoryDatabase history;
    QVERIFY(history.open(tree.historyFile()));
    const std::optional<ImageRecord> image = history.find("2.25.1001");
    QVERIFY(image);
    QCOMPARE(image->path, fs::canonical(stored).string());
    QCOMPARE(image->uniformity->verdict, std::string("Conforme"));
    // Every square of the checkerboard: mean (1000 + 1020) / 2, SD 10.
    QCOMPARE(image->uniformity->pvMean, 1010.0);
    QCOMPARE(image->uniformity->snrMean, 101.0);
    QCOMPARE(image->institution, std::string("Clinique Sainte-Thérèse"));
  }
  // Its export file, as falvane-export writes it, beside it.
  QVERIFY(readText(tree.storage() + "/" + day + "/2.25.1001.csv").find("SN42") != std::string::npos);

  // A flat field with no noise: recorded as not judged.
  sent = tree.send(tree.image(flatField("2.25.1002", false), "plat.dcm"));
  QVERIFY2(sent.status == 0, qPrintable(sent.output));
  QVERIFY(tree.journalSays("verdict : Non évaluable"));

  // For Presentation: refused with its status, which the sender reports; nothing kept.
  DicomFixture presentation = flatField("2.25.1003", true);
  presentation.sopClass = kForPresentation;
  sent = tree.send(tree.image(presentation, "presentation.dcm"), QStringLiteral("UNITE1"), {"-v"});
  QVERIFY2(sent.status != 0 && sent.output.contains(QStringLiteral("Received Store Response (Refused: SOPClassNotSupported)")),
           qPrintable(sent.output));
  QVERIFY(tree.journalSays("For Presentation"));
  QCOMPARE(tree.filesNamed("2.25.1003"), std::vector<std::string>{});

  // A damaged image: received, then refused by the analysis and kept in refuses/ with its reason.
  const std::string damaged = tree.root + "/images/abime.dcm";
  writeDamagedImage(damaged, 300, 240, "0.1");
  const std::string damagedUid = DicomFile(damaged).getTrimmed(HeaderField::SopInstanceUid);
  sent = tree.send(damaged, QStringLiteral("UNITE1"), {"-xv"});
  QVERIFY2(sent.status == 0, qPrintable(sent.output));
  QVERIFY(tree.journalSays("image refusée : " + stored.substr(0, stored.rfind('/') + 1) + damagedUid));
  const std::string refused = tree.storage() + "/refuses/" + damagedUid;
  QVERIFY(fs::exists(refused + ".dcm"));
  QVERIFY2(readText(refused + ".txt").find(kDamagedImageReason) != std::string::npos, readText(refused + ".txt").c_str());
  QVERIFY(!fs::exists(tree.storage() + "/" + day + "/" + damagedUid + ".dcm"));

  // The same UID again: acknowledged, nothing replaced, analysed once.
  const auto inode = fs::status(stored).permissions();
  const std::string before = readText(stored);
  sent = tree.send(tree.image(flatField("2.25.1001", false), "encore.dcm"));
  QVERIFY2(sent.status == 0, qPrintable(sent.output));
  QVERIFY(tree.journalSays("image déjà reçue, rien n'est remplacé : 2.25.1001"));
  QCOMPARE(readText(stored), before);
  QCOMPARE(fs::status(stored).permissions(), inode);

  QCOMPARE(tree.stop(), 0);
  const std::string journal = tree.journal();
  QCOMPARE(count(journal, "image reçue : 2.25.1001 "), std::size_t(1));
  QCOMPARE(count(journal, "verdict : "), std::size_t(2));
  std::vector<std::string> uids;
  for (const ReceptionEntry& entry : tree.received())
    uids.push_back(entry.uid);
  QCOMPARE(uids, (std::vector<std::string>{"2.25.1001", "2.25.1002", damagedUid}));
  HistoryDatabase history;
  QVERIFY(history.open(tree.historyFile()));
  QCOMPARE(history.records().size(), std::size_t(2));
  QVERIFY(history.find("2.25.1001")->uniformity->verdict == "Conforme");
  // Nothing half received is left anywhere.
  QCOMPARE(tree.filesNamed(".reception-"), std::vector<std::string>{});
  QVERIFY(journal.find("association acceptée de UNITE1 (127.0.0.1)") != std::string::npos);
  QVERIFY(journal.find("falvane-node arrêté") != std::string::npos);
}

void TestNode::callingAeTitleNotListedIsRejected() {
  NodeTree tree;
  tree.settings("appelants=UNITE1, UNITE2");
  QVERIFY(tree.start());
  const std::string image = tree.image(flatField("2.25.2001", true), "bon.dcm");
  const Tool stranger = tree.send(image, QStringLiteral("INCONNU"));
  QVERIFY2(stranger.status != 0, qPrintable(stranger.output));
  QVERIFY(tree.journalSays("association refusée de INCONNU (127.0.0.1) : titre AE appelant absent"));
  QCOMPARE(tree.filesNamed("2.25.2001"), std::vector<std::string>{});
  const Tool allowed = tree.send(image, QStringLiteral("UNITE2"));
  QVERIFY2(allowed.status == 0, qPrintable(allowed.output));
  QVERIFY(tree.journalSays("verdict : Conforme"));
}

void TestNode::listensOnItsAddressOnly() {
  const auto echo = [](const char* address, quint16 port) {
    return runTool(QStringLiteral("echoscu"), {"-aec", "FALVANE", address, QString::number(port)}).status;
  };
  NodeTree all;
  all.settings("");
  QVERIFY(all.start());
  QCOMPARE(echo("127.0.0.1", all.port), 0);
  QCOMPARE(echo("127.0.0.2", all.port), 0);
  NodeTree one;
  one.settings("adresse=127.0.0.1");
  QVERIFY(one.start());
  QVERIFY(one.journalSays("écoute sur le port " + std::to_string(one.port) + ", adresse 127.0.0.1"));
  QCOMPARE(echo("127.0.0.1", one.port), 0);
  QVERIFY(echo("127.0.0.2", one.port) != 0);
  // Several associations one after the other, each on its own connection.
  QCOMPARE(echo("127.0.0.1", one.port), 0);
  QCOMPARE(count(one.journal(), "C-ECHO de ECHOSCU (127.0.0.1)"), std::size_t(2));
}

void TestNode::failingImageAlertsByMail() {
  SmtpTestServer relay;
  QVERIFY(relay.listen());
  NodeTree tree;
  tree.settings("", smtpSettings(relay.port()));
  QVERIFY(tree.start());
  QVERIFY(tree.send(tree.image(flatField("2.25.3001", true), "bon.dcm")).status == 0);
  QVERIFY(tree.journalSays("verdict : Conforme"));
  QVERIFY(tree.send(tree.image(flatField("2.25.3002", false), "plat.dcm")).status == 0);
  QVERIFY(waitFor([&] { return !relay.messages().empty(); }, 30000));
  QVERIFY(tree.journalSays("alerte envoyée par courriel à physicien@clinique.fr"));
  QTest::qWait(1500);
  // One image, one alert: the conforming one raised none.
  QCOMPARE(relay.messages().size(), std::size_t(1));
  const SmtpTestServer::Message& mail = relay.messages()[0];
  QCOMPARE(mail.recipients, QStringList{"<physicien@clinique.fr>"});
  QCOMPARE(mail.credentials, QByteArray("\0qc@clinique.fr\0", 16) + kPassword);
  QCOMPARE(mail.subject(), QStringLiteral("Falvane : contrôle qualité en échec - Clinique Sainte-Thérèse, Acme Mammo 3000, "
                                          "n° de série SN42, plaque ou détecteur PL01"));
  const QString body = mail.body();
  const QString day = QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy"));
  for (const QString& part : {QStringLiteral("Site : Clinique Sainte-Thérèse"), QStringLiteral("Plaque ou détecteur : PL01"),
                              QStringLiteral("Date de l'image : ") + day + QStringLiteral(" 09:30:00"),
                              QStringLiteral("homogénéité : Non évaluable (image sans bruit (écart-type nul dans tous les carrés)) ; "
                                             "PV moyenne 500,00"),
                              // Against the conforming image, its reference: (500 - 1010) / 1010.
                              QStringLiteral("PV moyenne hors tolérance : 500,00 pour 1010,00 à la référence"),
                              QStringLiteral("(écart 50,50 %, tolérance 10,00 %)")})
    QVERIFY2(body.contains(part), qPrintable(body + "\n---\n" + part));
  QCOMPARE(tree.stop(), 0);
  // The password is in no journal line.
  QVERIFY(tree.journal().find(kPassword) == std::string::npos);
  QVERIFY(tree.journal().find("alerte : Falvane : contrôle qualité en échec") != std::string::npos);
}

void TestNode::missingWeeklyCheckAlertsOnce() {
  SmtpTestServer relay;
  QVERIFY(relay.listen());
  NodeTree tree;
  // Looked for five times a second: every "hour" in the test's few seconds.
  tree.settings("", smtpSettings(relay.port()) + "verification=0.2\n");
  QVERIFY(tree.start());
  // PL01 was last imaged 20 days ago, PL02 today.
  QVERIFY(tree.send(tree.image(flatField("2.25.4001", true, 20), "ancien.dcm")).status == 0);
  QVERIFY(tree.send(tree.image(flatField("2.25.4002", true, 0, "PL02"), "recent.dcm")).status == 0);
  QVERIFY(waitFor([&] { return !relay.messages().empty(); }, 30000));
  QTest::qWait(3000);
  QCOMPARE(relay.messages().size(), std::size_t(1));
  QVERIFY(relay.messages()[0].subject().startsWith(QStringLiteral("Falvane : contrôle hebdomadaire manquant - ")));
  QVERIFY(relay.messages()[0].subject().endsWith(QStringLiteral("plaque ou détecteur PL01")));
  QVERIFY2(relay.messages()[0].body().contains(QStringLiteral("il y a 20 jours")), qPrintable(relay.messages()[0].body()));
  // Started again, it remembers the check it told.
  QCOMPARE(tree.stop(), 0);
  QVERIFY(tree.start());
  QTest::qWait(3000);
  QCOMPARE(relay.messages().size(), std::size_t(1));
  QCOMPARE(count(tree.journal(), "contrôle hebdomadaire manquant : "), std::size_t(1));
}

void TestNode::relayDownAlertWaitsAndArrivesOnce() {
  const quint16 relayPort = freePort();
  NodeTree tree;
  tree.settings("", smtpSettings(relayPort));
  QVERIFY(tree.start());
  QVERIFY(tree.send(tree.image(flatField("2.25.5001", false), "plat.dcm")).status == 0);
  QVERIFY(tree.journalSays("alerte non envoyée par courriel"));
  // The relay comes back: the alert waiting is sent, once.
  SmtpTestServer relay;
  QVERIFY(relay.listen(relayPort));
  QVERIFY(waitFor([&] { return !relay.messages().empty(); }, 30000));
  QTest::qWait(2500);
  QCOMPARE(relay.messages().size(), std::size_t(1));
  QVERIFY(relay.messages()[0].body().contains(QStringLiteral("homogénéité : Non évaluable")));
  QCOMPARE(tree.stop(), 0);
  QCOMPARE(count(tree.journal(), "alerte envoyée par courriel"), std::size_t(1));
}

void TestNode::alertShownOnTheDesktop() {
  // A session bus of the test's own, with the notification service on it.
  QProcess bus;
  bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
  QVERIFY(bus.waitForStarted(10000));
  QVERIFY(waitFor([&] { return bus.canReadLine(); }, 10000));
  const QString address = QString::fromUtf8(bus.readLine()).trimmed();
  {
    QDBusConnection connection = QDBusConnection::connectToBus(address, QStringLiteral("notifications"));
    QVERIFY(connection.isConnected());
    FakeNotifications service;
    QVERIFY(connection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                      QDBusConnection::ExportAllSlots));
    QVERIFY(connection.registerService(QStringLiteral("org.freedesktop.Notifications")));
    NodeTree tree;
    tree.settings("", "bureau=oui\n");
    const ScopedEnvironment session("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    QVERIFY(tree.start({}, true));
    QVERIFY(tree.send(tree.image(flatField("2.25.5501", false), "plat.dcm")).status == 0);
    QVERIFY(waitFor([&] { return !service.summaries.isEmpty(); }, 30000));
    QCOMPARE(service.summaries, QStringList{"Falvane : contrôle qualité en échec - Clinique Sainte-Thérèse, Acme Mammo 3000, "
                                            "n° de série SN42, plaque ou détecteur PL01"});
    QVERIFY(service.bodies[0].contains(QStringLiteral("homogénéité : Non évaluable")));
    QVERIFY(tree.journalSays("alerte affichée sur le bureau"));
    QCOMPARE(tree.stop(), 0);
    connection.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("notifications"));
  bus.terminate();
  bus.waitForFinished(10000);
}

void TestNode::stopDuringSendLosesNothing() {
  NodeTree tree;
  tree.settings("");
  QVERIFY(tree.start());
  // Six large images in one association; the stop comes as the first is stored.
  fs::create_directories(tree.root + "/lot");
  for (int i = 1; i <= 6; ++i) {
    DicomFixture image = flatField("2.25.600" + std::to_string(i), true);
    image.columns = 2400;
    image.rows = 1800;
    image.write(tree.root + "/lot/" + std::to_string(i) + ".dcm");
  }
  QProcess sender;
  sender.setProcessChannelMode(QProcess::MergedChannels);
  sender.start(QStringLiteral("storescu"), {"-aet", "UNITE1", "-aec", "FALVANE", "+sd", "127.0.0.1",
                                            QString::number(tree.port), QString::fromStdString(tree.root + "/lot")});
  QVERIFY(tree.journalSays("image reçue : 2.25.600"));
  tree.node->terminate();
  QVERIFY(waitFor([&] { return sender.state() == QProcess::NotRunning; }, 120000));
  QCOMPARE(tree.stop(), 0);
  const QString output = QString::fromLocal8Bit(sender.readAll());
  // Each image is either stored whole and analysed, or absent and reported failed to the sender.
  const std::vector<ReceptionEntry> entries = tree.received();
  HistoryDatabase history;
  QVERIFY(history.open(tree.historyFile()));
  int stored = 0;
  for (int i = 1; i <= 6; ++i) {
    const std::string uid = "2.25.600" + std::to_string(i);
    const std::vector<std::string> files = tree.filesNamed(uid + ".dcm");
    if (files.empty())
      continue;
    ++stored;
    QCOMPARE(files.size(), std::size_t(1));
    // Its pixels all there: a half file would be refused for its missing pixel data.
    QVERIFY2(DicomFile(files[0]).getImageDefect().empty(), files[0].c_str());
    QVERIFY2(history.find(uid), uid.c_str());
    QVERIFY(std::any_of(entries.begin(), entries.end(), [&](const ReceptionEntry& e) { return e.uid == uid; }));
  }
  QVERIFY(stored >= 1);
  QVERIFY2(stored == 6 || output.contains(QStringLiteral("Fail"), Qt::CaseInsensitive) || sender.exitCode() != 0,
           qPrintable(output));
  QCOMPARE(tree.filesNamed(".reception-"), std::vector<std::string>{});
}

void TestNode::watchedFolderTakesCompleteFilesOnce() {
  NodeTree tree;
  tree.settings("stabilite=1\n");
  const std::string shared = tree.root + "/partagé";
  fs::create_directories(shared);
  QVERIFY(tree.start({"--watch", QString::fromStdString(shared)}));
  const std::string whole = tree.root + "/images/entier.dcm";
  flatField("2.25.7001", true).write(whole);
  const std::string bytes = readText(whole);
  // Written in four pieces, each pause longer than the stable time: the file is open all along.
  const std::string target = shared + "/IMG0001";
  {
    std::ofstream out(target, std::ios::binary);
    const std::size_t piece = bytes.size() / 4 + 1;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      out.write(bytes.data() + at, static_cast<std::streamsize>(std::min(piece, bytes.size() - at)));
      out.flush();
      QTest::qWait(1600);
    }
  }
  QVERIFY(tree.journalSays("verdict : Conforme"));
  QTest::qWait(2500);
  std::vector<ReceptionEntry> entries = tree.received();
  QCOMPARE(entries.size(), std::size_t(1));
  QCOMPARE(entries[0].path, target);
  QCOMPARE(entries[0].verdict, std::string("Conforme"));
  QVERIFY(tree.journal().find("image refusée") == std::string::npos);
  // Started again, the node does not take it a second time.
  QCOMPARE(tree.stop(), 0);
  QVERIFY(tree.start({"--watch", QString::fromStdString(shared)}));
  QTest::qWait(3000);
  QCOMPARE(tree.received().size(), std::size_t(1));
}

QTEST_GUILESS_MAIN(TestNode)
#include "test_node.moc"
