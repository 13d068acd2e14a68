// falvane-node: a real DICOM node on the loopback, fed by DCMTK's storescu and echoscu, a real SMTP
// server of the test, watched folders written slowly; and the rules of the node against
// computations of the test's own. Runs with no display.
#include "french_messages.h"
#include "alert.h"
#include "alert_outbox.h"
#include "arrival_analysis.h"
#include "dicom_file.h"
#include "dicom_fixture.h"
#include "french_typography.h"
#include "history_database.h"
#include "history_settings.h"
#include "missed_periods.h"
#include "postgres_server.h"
#include "received_storage.h"
#include "reception_list.h"
#include "reception_settings.h"
#include "scoped_environment.h"
#include "small_file_system.h"
#include "smtp_mail.h"
#include "smtp_test_server.h"
#include "synthetic_volume.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimeZone>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace {

// The ROI set each NodeTree writes into its ROIs folder. Point as decimal mark, comma between
// columns.
const char* const kSet = "ROI,x,y,radius\n1,0,1,0.5\n2,-1,1,0.5\n3,1,1.5,0.4\n";
// Unusual enough that finding it in the journal could only mean that the node wrote the password
// there, which failingImageAlertsByMail rules out.
const char* const kPassword = "S3cr3t-mdp!";
// The storage class that receivesAnalysesAndRecords gives to an otherwise conforming image, to see
// it refused for its class alone.
const char* const kForPresentation = "1.2.840.10008.5.1.4.1.1.1.2";

// Binding to port 0 lets the system choose a free port. The probe closes as the function returns,
// which releases the port for the node or the relay to bind.
quint16 freePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// A day in the DICOM date form, counted back from the current one: on 2026-12-21, today(20) gives
// "20261201".
std::string today(int daysBefore = 0) {
  return QDate::currentDate().addDays(-daysBefore).toString(QStringLiteral("yyyyMMdd")).toStdString();
}

// A flat field of a unit's plate (its site in Latin-1, as units write it): a checkerboard of 1000 and 1020 (every square's mean 1010, SD
// 10, SNR 101: conforming), or flat at 500 (no noise: it cannot be judged, which fails the check too).
DicomFixture flatField(const std::string& uid, bool conforming, int daysBefore = 0, const std::string& plate = "PL01") {
  // The fixture's other attributes stay as smallImage() sets them; those below are what the
  // alerts, the history and the weekly check are tested on.
  DicomFixture image = smallImage();
  // The backslash separates the two values of the orientation. 50000 is the exposure in µAs, so 50
  // mAs, as in record(). The escapes \xE9 and \xE8 end where they should only because "r" and "s"
  // are no hexadecimal digits; a letter from a to f there would be taken into the escape.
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

// NodeTree::start() reads the journal before the node has run for the first time, so a file that
// is not there yet must not make this throw.
std::string readText(const std::string& path) { return readFileBytes(path); }

// Waits with the event loop running (the test's SMTP server answers meanwhile).
bool waitFor(const std::function<bool()>& done, int milliseconds) {
  // The condition is tried before the clock, so one that already holds returns at once, and one
  // that comes true during the last pause is still seen. The limit counts from here, and a slow
  // condition can overrun it.
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > milliseconds)
      return false;
    // The process states, the sockets of the test's SMTP server and its D-Bus slots all advance
    // through this thread's event loop. A plain sleep here would leave them stopped and the
    // condition would never come true.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qWait(20);
  }
  return true;
}

// What a tool left behind. The status stays -1 when the tool did not start or did not exit
// normally, so a test for 0 covers these cases too.
struct Tool {
  int status = -1;
  QString output;
};

// Runs a DCMTK tool to its end, the event loop running.
Tool runTool(const QString& program, const QStringList& arguments) {
  QProcess process;
  // Both channels in one text, so that a check finds a message wherever the tool wrote it, and a
  // failed check prints all of it.
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  // An empty result: status -1 and no output.
  if (!process.waitForStarted(10000))
    return {};
  // Not waitForFinished(), which would block the thread in which the test's SMTP server and
  // notification service have to answer the node.
  waitFor([&] { return process.state() == QProcess::NotRunning; }, 120000);
  // The exit code means something only after a normal exit; a tool that crashed gives -1.
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          QString::fromLocal8Bit(process.readAll())};
}

// One node in a temporary tree of its own (accents in the folder names, as users have them).
class NodeTree {
public:
  // The root is one level below the temporary folder, which the destructor relies on when it
  // removes the parent.
  NodeTree() : root(makeTempFolder() + "/réception é") {
    fs::create_directories(root + "/ROIs");
    fs::create_directories(root + "/config/falvane");
    fs::create_directories(root + "/images");
    std::ofstream(root + "/ROIs/set CR et DR(18x24).csv") << kSet;
    // Chosen once for the tree, so that a node stopped and started again listens on the same port
    // and its settings file stays right.
    port = freePort();
  }
  ~NodeTree() {
    // The node goes first, since it writes into the tree about to be removed. This also ends it
    // when a failed check has left the test early.
    stop();
    // The parent is the folder made by makeTempFolder(). If the root were moved to another depth,
    // this line would remove the wrong folder.
    fs::remove_all(fs::path(root).parent_path());
  }
  // The destructor stops the node and removes the tree, so each tree has one owner.
  NodeTree(const NodeTree&) = delete;
  NodeTree& operator=(const NodeTree&) = delete;

  // The settings file: [reception] with the port, then the given lines.
  // `sections`: further sections, written as they are. The images of these tests are a few cm²:
  // they are judged whatever the size of their field.
  void settings(const std::string& reception, const std::string& alerts = std::string(),
                const std::string& sections = std::string()) {
    writeSettings("[reception]\nport=" + std::to_string(port) + "\n" + reception + "\n[alertes]\n" +
                  (alerts.find("bureau=") == std::string::npos ? "bureau=non\n" : "") + alerts + "\n" + sections);
  }
  // The settings file as it is given, the images of these tests judged whatever the size of
  // their field.
  void writeSettings(const std::string& text) {
    const std::string ini = root + "/config/falvane/falvane.ini";
    std::ofstream(ini) << text << (text.find("min_field_cm2") == std::string::npos ? "\n[uniformite]\nmin_field_cm2=0\n" : "");
    // It holds the relay's password: readable by its owner only.
    fs::permissions(ini, fs::perms::owner_read | fs::perms::owner_write);
  }

  // The user's folders of the tree, as the node and the other programs find them.
  QProcessEnvironment environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(root + "/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(root + "/données"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), QString::fromStdString(root + "/état"));
    return environment;
  }

  // `withBus`: the node is given the test's session bus.
  bool start(const QStringList& arguments = {}, bool withBus = false) {
    node = std::make_unique<QProcess>();
    QProcessEnvironment environment = this->environment();
    if (!withBus)
      environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove(QStringLiteral("DISPLAY"));
    if (!clockFile.empty())
      environment.insert(QStringLiteral("FALVANE_CLOCK"), QString::fromStdString(clockFile));
    node->setProcessEnvironment(environment);
    node->setWorkingDirectory(QString::fromStdString(root));
    node->setProcessChannelMode(errorFile.empty() ? QProcess::ForwardedErrorChannel : QProcess::SeparateChannels);
    if (!errorFile.empty())
      node->setStandardErrorFile(QString::fromStdString(errorFile), QIODevice::Append);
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
    // With no node, or after an earlier stop(), the result is -1. A node that has already ended by
    // itself gives its own exit code.
    if (!node || node->state() == QProcess::NotRunning)
      return node ? node->exitCode() : -1;
    // A request, not a kill: the node may finish what it is doing, hence the long limit below.
    node->terminate();
    waitFor([&] { return node->state() == QProcess::NotRunning; }, 120000);
    const int status = node->exitStatus() == QProcess::NormalExit ? node->exitCode() : -1;
    // Destroying a QProcess kills a process that is still running, so no node outlives its test. A
    // later stop() then finds no node.
    node.reset();
    return status;
  }

  // Sends one file with storescu and waits for its end. FALVANE is the title the node answers to
  // when the settings give no other. A status of 0 means that the node acknowledged the image, not
  // that it analysed it: for that, wait for the journal.
  Tool send(const std::string& file, const QString& callingAe = QStringLiteral("UNITE1"), const QStringList& extra = {}) {
    QStringList arguments = {QStringLiteral("-aet"), callingAe, QStringLiteral("-aec"), QStringLiteral("FALVANE")};
    // Options come before the host, the port and the file, which storescu takes by position.
    arguments << extra << QStringLiteral("127.0.0.1") << QString::number(port) << QString::fromStdString(file);
    return runTool(QStringLiteral("storescu"), arguments);
  }

  std::string journal() const { return messagesOf(rawJournal()); }
  std::string rawJournal() const { return readText(root + "/état/falvane/node.log"); }
  bool journalSays(const std::string& text, int milliseconds = 30000) const {
    return waitFor([&] { return journal().find(text) != std::string::npos; }, milliseconds);
  }
  std::string storage() const { return storageFolder.empty() ? root + "/données/falvane/recus" : storageFolder; }
  std::vector<StoredAlert> alerts() const { return AlertOutbox::read(root + "/état/falvane/alertes"); }
  // Every alert raised has left by e-mail.
  bool allSent() const {
    const std::vector<StoredAlert> raised = alerts();
    return std::all_of(raised.begin(), raised.end(), [](const StoredAlert& a) { return a.state == "envoyee"; });
  }
  // Once the node has looked for missed periods on that day of its clock.
  bool checked(const QDate& day) const {
    return journalSays("contrôles périodiques vérifiés au " + day.toString(QStringLiteral("dd/MM/yyyy")).toStdString());
  }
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
  std::string clockFile;  // given to the node as $FALVANE_CLOCK; empty: the system clock
  std::string errorFile;  // where the node's standard error goes; empty: the test's
  std::string storageFolder;  // [reception] stockage, when the test gives one
  std::unique_ptr<QProcess> node;
};

// Sets a node's clock to a local date and time, as FALVANE_CLOCK reads it.
void setClock(const std::string& file, const QDate& day, const QTime& time) {
  std::ofstream(file) << QDateTime(day, time).toString(Qt::ISODate).toStdString() << "\n";
}

QDate mondayOf(const QDate& day) { return day.addDays(1 - day.dayOfWeek()); }

std::string frenchDay(const QDate& day) { return day.toString(QStringLiteral("dd/MM/yyyy")).toStdString(); }

// A flat field acquired on that day and at that time (DICOM's date and time).
DicomFixture flatFieldOn(const std::string& uid, bool conforming, const QDate& day, const std::string& time,
                         const std::string& plate = "PL01") {
  DicomFixture image = flatField(uid, conforming, 0, plate);
  image.set(0x0008, 0x0021, day.toString(QStringLiteral("yyyyMMdd")).toStdString()).set(0x0008, 0x0031, time);
  return image;
}

// The mails of the relay whose subject holds `text`.
std::vector<SmtpTestServer::Message> mailsAbout(const SmtpTestServer& relay, const QString& text) {
  std::vector<SmtpTestServer::Message> found;
  for (const SmtpTestServer::Message& mail : relay.messages())
    if (mail.subject().contains(text))
      found.push_back(mail);
  return found;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  // Moves on by one character and not by the length of the part, so overlapping occurrences count:
  // "aa" is found twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++found;
  return found;
}

// The lines of the [alertes] section for a relay on this machine, without encryption. They end
// with a newline so that a test can add keys after them. relayDownAlertWaitsAndArrivesOnce counts
// on the short nouvel_essai for its alert to leave again within 30 seconds.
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
  image.uniformity = ImageRecord::Uniformity{mean, 101.0, 2.0, 3.0, 0, verdict, "", "", "", "", 1, {}};
  return image;
}

// The TCP ports a process listens on, from the kernel's tables: its sockets' inodes in
// /proc/PID/fd, found among the listening entries of /proc/net/tcp and tcp6.
std::set<int> listeningPorts(qint64 pid) {
  std::set<std::string> inodes;
  std::error_code error;
  for (fs::directory_iterator fd("/proc/" + std::to_string(pid) + "/fd", error), end; !error && fd != end;
       fd.increment(error)) {
    std::error_code unreadable;
    const std::string target = fs::read_symlink(fd->path(), unreadable).string();
    if (target.rfind("socket:[", 0) == 0)
      inodes.insert(target.substr(8, target.size() - 9));
  }
  std::set<int> ports;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the titles
    while (std::getline(in, line)) {
      const QStringList cells = QString::fromStdString(line).split(' ', Qt::SkipEmptyParts);
      // sl local remote st tx:rx tr:when retrnsmt uid timeout inode
      if (cells.size() > 9 && cells[3] == QLatin1String("0A") && inodes.count(cells[9].toStdString()))
        ports.insert(cells[1].section(':', -1).toInt(nullptr, 16));
    }
  }
  return ports;
}

}  // namespace

// The desktop's notification service, as a session bus of the test offers it.
class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
  // The two lists grow together: the same index gives the title and the text of one notice.
  QStringList summaries;
  QStringList bodies;

public slots:
  // Qt finds the slot by the D-Bus types of its parameters, in this order. The unused ones have to
  // stay, or the node's call would match no method.
  uint Notify(const QString& application, uint replaces, const QString& icon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout) {
    Q_UNUSED(replaces)
    Q_UNUSED(icon)
    Q_UNUSED(actions)
    Q_UNUSED(hints)
    Q_UNUSED(timeout)
    if (application == QLatin1String("Falvane")) {
      // Calls from other applications are not kept, so the tests see the node's notices alone.
      summaries << summary;
      bodies << body;
    }
    // The identifier of the notice, counted from the node's own: the first gets 1.
    return static_cast<uint>(summaries.size());
  }
};

class TestNode : public QObject {
  Q_OBJECT

private slots:
  void journalInFrench();
  void uidRule_data();
  void uidRule();
  void failuresOfAnImage_data();
  void failuresOfAnImage();
  void initTestCase();
  void missedWeeksOfAYear();
  void missedPeriodRules_data();
  void missedPeriodRules();
  void missedPeriodAlertText_data();
  void missedPeriodAlertText();
  void headerLineBreaksAddNoLine_data();
  void headerLineBreaksAddNoLine();
  void tubeChangeInANewReferenceAlerts();
  void mailDateHasANumericOffset_data();
  void mailDateHasANumericOffset();
  void mailMessageDecodesBack();
  void settingsOfTheNode();
  void shownLocationHidesThePassword_data();
  void shownLocationHidesThePassword();
  void databasePasswordIsNeverPrinted_data();
  void databasePasswordIsNeverPrinted();
  void refusedNetworkSettingListensNowhere_data();
  void refusedNetworkSettingListensNowhere();
  void refusedStorageDoesNotStart();
  void receivesAnalysesAndRecords();
  void crClassesTakenWhenAdmitted_data();
  void crClassesTakenWhenAdmitted();
  void callingAeTitleNotListedIsRejected();
  void listensOnItsAddressOnly();
  void idleConnectionsHoldNoOneBack();
  void associationsBeyondTheBoundAreRefused();
  void failingImageAlertsByMail();
  void missedWeekAlertsOnceByTheClock();
  void dashboardRewrittenAfterArrivalAndCheck();
  void twoNodesOnOneHistoryAlertOnce();
  void relayDownAlertWaitsAndArrivesOnce();
  void alertShownOnTheDesktop();
  void desktopNotificationIsEscapedAndOneLinePerValue();
  void stopDuringSendLosesNothing();
  void aSenderOfLargePdusIsReceivedIntact();
  void receptionStopsAtTheLimit_data();
  void receptionStopsAtTheLimit();
  void unwrittenResultIsAnalysedAgain_data();
  void unwrittenResultIsAnalysedAgain();
  void resultTemporariesRemovedAtStart_data();
  void resultTemporariesRemovedAtStart();
  void invalidInstanceUidsSentAreRefused_data();
  void invalidInstanceUidsSentAreRefused();
  void watchedFolderTakesCompleteFilesOnce();
  void tomosynthesisObjectsTakenWhenAdmitted_data();
  void tomosynthesisObjectsTakenWhenAdmitted();
  void dbtUnitMissesItsTomosynthesisWeekOnce();
};

// The UID becomes the name of the stored file, so besides the DICOM rule (at most 64 characters,
// numbers between single dots, no leading zero) the rows hold names that would lead out of the
// folder.
void TestNode::uidRule_data() {
  QTest::addColumn<QString>("uid");
  QTest::addColumn<bool>("valid");
  QTest::newRow("usual") << "1.2.840.10008.5.1.4.1.1.1.2.1" << true;
  QTest::newRow("one number") << "2" << true;
  // A zero is valid as a whole number between dots; only one in front of other digits, as in
  // "1.02.3", is not.
  QTest::newRow("zero alone") << "1.0.3" << true;
  // Two characters and 62 digits make 64, the longest UID allowed; the next row is one longer.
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

// Each row is tried as it is and with a NUL behind it, as a UID of odd length is sent. The NUL is
// built with its length because "\0" as a plain literal would add nothing.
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
  // An artefact for the physicist to look at fails nothing: no alert for it.
  QTest::newRow("conforming, to be looked at") << 1000.0 << 1000.0 << QString::fromUtf8("Conforme, à examiner : 1 artefact")
                                               << "RHODIUM" << none << QStringList();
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

void TestNode::initTestCase() {
  // Every day and hour below is one of Paris, whatever the machine's zone; the nodes inherit it.
  qputenv("TZ", "Europe/Paris");
  ::tzset();
}

namespace {

// A unit of the year below: its register entry, its images (local moments) and when it is taken
// out of service (invalid: never).
struct SimulatedUnit {
  UnitEntry entry;
  std::vector<QDateTime> images;
  QDateTime retired;
};

UnitEntry registerEntry(const std::string& serial, const std::vector<std::string>& nodes,
                        const std::string& registered = "2027-01-04T06:00:00Z") {
  UnitEntry unit;
  unit.id = 1;
  unit.manufacturer = "Acme";
  unit.model = "Mammo 3000";
  unit.serialNumber = serial;
  unit.detectorId = "PL01";
  unit.site = "Clinique";
  unit.periodicity = kWeekly;
  unit.nodes = nodes;
  unit.registered = registered;
  return unit;
}

}  // namespace

void TestNode::missedWeeksOfAYear() {
  const QTimeZone paris("Europe/Paris");
  QVERIFY(paris.isValid());
  const QDate firstMonday(2027, 1, 4);
  // One image a week, Monday to Friday in turn, 37 minutes later each week (the time wraps over
  // ten hours), but none in the `skipped` weeks, and on Sunday at 23:30 in the `late` one. Week 11
  // ends on 28 March, when Paris goes to summer time; week 42 on 31 October, when it goes back.
  const auto weekly = [&](const std::set<int>& skipped, int late, int weeks = 52) {
    std::vector<QDateTime> images;
    for (int week = 0; week < weeks; ++week) {
      const QDate monday = firstMonday.addDays(7 * week);
      if (week == late)
        images.emplace_back(monday.addDays(6), QTime(23, 30), paris);
      else if (!skipped.count(week))
        images.emplace_back(monday.addDays(week % 5), QTime(8, 0).addSecs((week * 37 % 600) * 60), paris);
    }
    return images;
  };
  std::vector<SimulatedUnit> units;
  units.push_back({registerEntry("SN-A", {"NOEUD-A"}), weekly({25}, 11), {}});
  units.push_back({registerEntry("SN-B", {"NOEUD-B", "NOEUD-A"}), weekly({42}, 9), {}});
  // Imaged until week 25, taken out of service on the Wednesday of week 26.
  units.push_back({registerEntry("SN-C", {"NOEUD-A"}), weekly({}, 20, 26),
                   QDateTime(firstMonday.addDays(7 * 26 + 2), QTime(10, 0), paris)});
  // Another node's unit, and a unit no node answers for: every other week missed, never alerted here.
  std::set<int> odd;
  for (int week = 1; week < 52; week += 2)
    odd.insert(week);
  units.push_back({registerEntry("SN-D", {"NOEUD-B"}), weekly(odd, -1), {}});
  units.push_back({registerEntry("SN-E", {}), weekly(odd, -1), {}});
  // A history upgraded in week 20: the gap of week 3 is older than the register.
  units.push_back({registerEntry("SN-F", {"NOEUD-A"}, "2027-05-20T08:00:00Z"), weekly({3}, -1), {}});
  // What the test skipped, weeks that the node must report once each, on the Monday after.
  const std::vector<std::pair<std::string, int>> missed = {{"SN-A", 25}, {"SN-B", 42}};
  std::vector<std::pair<std::string, QDate>> expected;
  for (const auto& [serial, week] : missed)
    expected.emplace_back("manquant|Acme|Mammo 3000|" + serial + "|PL01|" +
                              firstMonday.addDays(7 * week).toString(QStringLiteral("yyyy-MM-dd")).toStdString(),
                          firstMonday.addDays(7 * week + 7));

  // The node's checks, every 5 h 17 min of the year and a week beyond, at every hour in turn: each
  // sees the images acquired by then, and claims what it would alert in the history (a set here).
  std::set<std::string> claimed;
  std::vector<std::pair<std::string, QDate>> raised;
  const QDateTime end(QDate(2028, 1, 10), QTime(0, 0), paris);
  for (QDateTime now(firstMonday, QTime(0, 0), paris); now < end; now = now.addSecs(5 * 3600 + 17 * 60)) {
    const QDate today = now.toTimeZone(paris).date();
    for (const SimulatedUnit& unit : units) {
      UnitEntry entry = unit.entry;
      std::vector<QDate> judged;
      for (const QDateTime& image : unit.images)
        if (image <= now)
          judged.push_back(image.date());
      if (judged.empty())
        continue;
      entry.firstAcquired = unit.images.front().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString();
      std::vector<UnitChange> changes;
      if (unit.retired.isValid() && unit.retired <= now) {
        entry.inService = false;
        changes.push_back({unit.retired.toUTC().toString(Qt::ISODate).toStdString(), "physicien", "en_service", "oui", "non"});
      }
      for (const DuePeriod& period : periodsToAlert(entry, judged, outOfServiceGaps(changes), today, "NOEUD-A")) {
        const std::string key = missedPeriodKey(entry, period);
        if (claimed.insert(key).second)
          raised.emplace_back(key, today);
      }
    }
  }
  QCOMPARE(raised, expected);
}

void TestNode::missedPeriodRules_data() {
  QTest::addColumn<int>("periodicity");
  QTest::addColumn<QStringList>("images");    // days of judged images
  QTest::addColumn<QString>("registered");    // UTC
  QTest::addColumn<QStringList>("nodes");
  QTest::addColumn<bool>("inService");
  QTest::addColumn<QStringList>("changes");   // "non 2027-01-13T10:00:00Z": en_service set to non then
  QTest::addColumn<QString>("today");
  QTest::addColumn<QStringList>("expected");  // first days of the periods alerted
  const QString registered = QStringLiteral("2027-01-04T06:00:00Z");
  const QStringList node{"NOEUD-A"};
  const QStringList none;
  QTest::newRow("week not over on its Sunday") << 7 << QStringList{"2027-01-04"} << registered << node << true << none
                                              << "2027-01-17" << none;
  QTest::newRow("week over on Monday") << 7 << QStringList{"2027-01-04"} << registered << node << true << none
                                       << "2027-01-18" << QStringList{"2027-01-11"};
  QTest::newRow("image on the week's Sunday") << 7 << QStringList{"2027-01-04", "2027-01-17"} << registered << node
                                              << true << none << "2027-01-18" << none;
  QTest::newRow("two weeks missed") << 7 << QStringList{"2027-01-04"} << registered << node << true << none
                                    << "2027-01-25" << QStringList{"2027-01-11", "2027-01-18"};
  // A history kept since 2026: only the gaps that end once the register has the unit.
  QTest::newRow("gaps older than the register") << 7 << QStringList{"2026-01-05", "2026-03-02"}
                                                << "2027-01-05T10:00:00Z" << node << true << none << "2027-01-12"
                                                << QStringList{"2027-01-04"};
  // 23:30 UTC on Sunday 10 January is 00:30 on Monday 11 January in Paris.
  QTest::newRow("registered late on Sunday, UTC") << 7 << QStringList{"2026-12-28"} << "2027-01-10T23:30:00Z"
                                                  << node << true << none << "2027-01-19"
                                                  << QStringList{"2027-01-11"};
  QTest::newRow("another node's unit") << 7 << QStringList{"2027-01-04"} << registered << QStringList{"NOEUD-B"}
                                       << true << none << "2027-02-01" << none;
  QTest::newRow("one of its nodes") << 7 << QStringList{"2027-01-04"} << registered
                                    << QStringList{"NOEUD-B", "NOEUD-A"} << true << none << "2027-01-18"
                                    << QStringList{"2027-01-11"};
  QTest::newRow("no node") << 7 << QStringList{"2027-01-04"} << registered << none << true << none << "2027-02-01"
                           << none;
  QTest::newRow("out of service") << 7 << QStringList{"2027-01-04"} << registered << node << false
                                  << QStringList{"non 2027-01-06T10:00:00Z"} << "2027-02-01" << none;
  // Out of service from Wednesday 13 to Wednesday 20 January: those weeks were not due.
  QTest::newRow("back in service") << 7 << QStringList{"2027-01-04"} << registered << node << true
                                   << QStringList{"non 2027-01-13T10:00:00Z", "oui 2027-01-20T10:00:00Z"}
                                   << "2027-02-01" << QStringList{"2027-01-25"};
  QTest::newRow("monthly") << 30 << QStringList{"2027-01-15"} << registered << node << true << none << "2027-03-01"
                           << QStringList{"2027-02-01"};
  QTest::newRow("monthly, last day") << 30 << QStringList{"2027-01-15", "2027-02-28"} << registered << node << true
                                     << none << "2027-03-02" << none;
  // Every 10 days after the last image: 5 to 14 January is missed, 15 to 24 is not over.
  QTest::newRow("every 10 days") << 10 << QStringList{"2027-01-04"} << registered << node << true << none
                                 << "2027-01-20" << QStringList{"2027-01-05"};
}

void TestNode::missedPeriodRules() {
  QFETCH(int, periodicity);
  QFETCH(QStringList, images);
  QFETCH(QString, registered);
  QFETCH(QStringList, nodes);
  QFETCH(bool, inService);
  QFETCH(QStringList, changes);
  QFETCH(QString, today);
  QFETCH(QStringList, expected);
  std::vector<std::string> nodeNames;
  for (const QString& node : nodes)
    nodeNames.push_back(node.toStdString());
  UnitEntry unit = registerEntry("SN42", nodeNames, registered.toStdString());
  unit.periodicity = periodicity;
  unit.inService = inService;
  unit.firstAcquired = images.first().toStdString() + "T23:50:00";
  std::vector<QDate> days;
  for (const QString& day : images)
    days.push_back(QDate::fromString(day, Qt::ISODate));
  std::vector<UnitChange> serviceChanges;
  for (const QString& change : changes)
    serviceChanges.push_back({change.section(' ', 1).toStdString(), "physicien", "en_service",
                         change.startsWith(QLatin1String("non")) ? "oui" : "non", change.section(' ', 0, 0).toStdString()});
  QStringList alerted;
  for (const DuePeriod& period : periodsToAlert(unit, days, outOfServiceGaps(serviceChanges),
                                                QDate::fromString(today, Qt::ISODate), "NOEUD-A"))
    alerted << period.first.toString(Qt::ISODate);
  QCOMPARE(alerted, expected);
}

void TestNode::missedPeriodAlertText_data() {
  QTest::addColumn<int>("periodicity");
  QTest::addColumn<QString>("first");
  QTest::addColumn<QString>("last");
  QTest::addColumn<QString>("kind");    // as the subject and the body name the check
  QTest::addColumn<QString>("period");  // as the body names the period
  QTest::newRow("weekly") << 7 << "2026-08-03" << "2026-08-09" << "hebdomadaire"
                          << "semaine du 03/08/2026 au 09/08/2026";
  QTest::newRow("monthly") << 30 << "2026-08-01" << "2026-08-31" << "mensuel" << "mois du 01/08/2026 au 31/08/2026";
  QTest::newRow("every 10 days") << 10 << "2026-08-04" << "2026-08-13" << "périodique"
                                 << "période du 04/08/2026 au 13/08/2026";
}

void TestNode::missedPeriodAlertText() {
  QFETCH(int, periodicity);
  QFETCH(QString, first);
  QFETCH(QString, last);
  QFETCH(QString, kind);
  QFETCH(QString, period);
  UnitEntry unit = registerEntry("SN42", {"NOEUD-A"});
  unit.site = "Clinique\r\nSainte-Thérèse";
  unit.name = "Salle 2";
  unit.periodicity = periodicity;
  unit.lastAcquired = "2026-08-12T09:30:00";
  const DuePeriod due{QDate::fromString(first, Qt::ISODate), QDate::fromString(last, Qt::ISODate)};
  const Alert alert = missedPeriodAlert(unit, due);
  QCOMPARE(QString::fromStdString(alert.subject),
           QStringLiteral("Falvane : contrôle ") + kind +
               QStringLiteral(" manquant - Clinique Sainte-Thérèse, Acme Mammo 3000, n° de série SN42, plaque ou détecteur PL01"));
  const QString body = QString::fromStdString(alert.body);
  const QString capitalized = QStringLiteral("Contrôle ") + kind + QStringLiteral(" manquant : ") + period;
  for (const QString& line : {QStringLiteral("Site : Clinique Sainte-Thérèse"), QStringLiteral("Appareil : Acme Mammo 3000, n° de série SN42"),
                              QStringLiteral("Nom dans le registre : Salle 2"), QStringLiteral("Plaque ou détecteur : PL01"),
                              capitalized, QStringLiteral("Dernière image : 12/08/2026 09:30:00")})
    QVERIFY2(body.split('\n').contains(line), qPrintable(body + "\n---\n" + line));
  // The key: the unit, its plate and the period's first day, as text.
  QCOMPARE(missedPeriodKey(unit, due), "manquant|Acme|Mammo 3000|SN42|PL01|" + first.toStdString());
  // Values holding the separator stay apart.
  UnitEntry a = unit, b = unit;
  a.model = "M|SN";
  a.serialNumber = "1";
  b.model = "M";
  b.serialNumber = "SN|1";
  QVERIFY(missedPeriodKey(a, due) != missedPeriodKey(b, due));
}

void TestNode::headerLineBreaksAddNoLine_data() {
  QTest::addColumn<QString>("lineBreak");
  QTest::newRow("CR LF") << "\r\n";
  QTest::newRow("LF") << "\n";
  QTest::newRow("CR") << "\r";
  QTest::newRow("vertical tab") << "\v";
  QTest::newRow("next line") << QString(QChar(0x85));
  QTest::newRow("line separator") << QString(QChar(0x2028));
  QTest::newRow("paragraph separator") << QString(QChar(0x2029));
}

void TestNode::headerLineBreaksAddNoLine() {
  QFETCH(QString, lineBreak);
  const auto broken = [&](const char* first, const char* second) {
    return (QString::fromUtf8(first) + lineBreak + QString::fromUtf8(second)).toStdString();
  };
  ImageRecord clean = record("2.25.9", 1000, "Non conforme");
  clean.institution = "Clinique Sainte-Thérèse";
  clean.manufacturer = "Acme Corp";
  clean.model = "Mammo 3000";
  clean.path = "/recus/a b.dcm";
  ImageRecord image = clean;
  image.institution = broken("Clinique", "Sainte-Thérèse");
  image.manufacturer = broken("Acme", "Corp");
  image.model = broken("Mammo", "3000");
  image.serialNumber = broken("SN", "42");
  image.detectorId = broken("PL", "01");
  image.path = broken("/recus/a", "b.dcm");
  const std::vector<std::string> failures = {"Homogénéité non conforme"};
  const Alert alert = failingImageAlert(image, failures);
  const Alert expected = failingImageAlert(clean, failures);
  // The same lines as the image without breaks, each value's parts joined by one space.
  QString body = QString::fromStdString(expected.body);
  body.replace(QStringLiteral("SN42"), QStringLiteral("SN 42")).replace(QStringLiteral("PL01"), QStringLiteral("PL 01"));
  QCOMPARE(QString::fromStdString(alert.body), body);
  QCOMPARE(QString::fromStdString(alert.body).count('\n'), QString::fromStdString(expected.body).count('\n'));
  for (const QChar c : QString::fromStdString(alert.subject))
    QVERIFY(c != '\n' && c != '\r' && c != lineBreak[0]);
}

void TestNode::tubeChangeInANewReferenceAlerts() {
  const std::string folder = makeTempFolder();
  fs::create_directories(folder + "/ROIs");
  std::ofstream(folder + "/ROIs/set CR et DR(18x24).csv") << kSet;
  ArrivalSettings settings;
  settings.examination.rois = roiSetIn(folder + "/ROIs/", "CR et DR");
  settings.examination.uniformity.minFieldCm2 = 0;  // images of a few cm²
  settings.historyFile = folder + "/historique.sqlite";
  settings.receivedBy = "NOEUD-A";
  const QDate monday(2027, 3, 1);
  // The week's reference, then the image after a tube change: another filter, twice the mAs;
  // its site written on two lines by the unit.
  DicomFixture before = flatFieldOn("2.25.8001", true, monday, "093000");
  before.set(0x0018, 0x7050, "RHODIUM");
  DicomFixture after = flatFieldOn("2.25.8002", true, monday.addDays(2), "101500");
  after.set(0x0018, 0x7050, "SILVER").set(0x0018, 0x1153, "100000").set(0x0008, 0x0080, "Clinique\r\nSainte-Th\xE9r\xE8se");
  before.write(folder + "/avant.dcm");
  after.write(folder + "/apres.dcm");
  {
    ArrivalAnalyser analyser(settings);
    QVERIFY2(analyser.historyProblem().empty(), analyser.historyProblem().c_str());
    const Arrival first = analyser.analyse(folder + "/avant.dcm", "2.25.8001", folder + "/resultats");
    QVERIFY(first.image);
    QCOMPARE(first.failures, std::vector<std::string>{});
    // The register's unit answers to the node that received it first.
    const std::optional<UnitEntry> unit = analyser.history()->unitOf(*first.image);
    QVERIFY(unit);
    QCOMPARE(unit->nodes, std::vector<std::string>{"NOEUD-A"});
    // Analysed, then marked as the new reference, then received again (by another node, say): judged
    // each time against the reference before it.
    for (int pass = 0; pass < 2; ++pass) {
      const Arrival changed = analyser.analyse(folder + "/apres.dcm", "2.25.8002", folder + "/resultats");
      QVERIFY(changed.image);
      if (pass == 1)
        QVERIFY(changed.image->baseline);
      const Alert alert = failingImageAlert(*changed.image, changed.failures);
      const QString body = QString::fromStdString(alert.body);
      for (const QString& part : {QStringLiteral("\n- filtre différent de la référence (SILVER au lieu de RHODIUM) à la référence du 01/03/2027\n"),
                                  QStringLiteral("\n- mAs : 100,0 pour 50,0 à la référence du 01/03/2027, écart 100,0 % > 10,0 %\n"),
                                  QStringLiteral("\nDate de l'image : 03/03/2027 10:15:00\n"),
                                  QStringLiteral("\nSite : Clinique Sainte-Thérèse\nAppareil : ")})
        QVERIFY2(body.contains(part), qPrintable(body + "\n---\n" + part));
      QCOMPARE(body.count('\n'), 10 + static_cast<int>(changed.failures.size()));
      if (pass == 0)
        QVERIFY(analyser.history()->markBaseline("2.25.8002", "changement de tube", "physicien"));
    }
  }
  fs::remove_all(folder);
}

void TestNode::mailDateHasANumericOffset_data() {
  QTest::addColumn<QString>("zone");
  QTest::addColumn<QDateTime>("local");  // a local time of that zone
  QTest::addColumn<QString>("expected");
  const QDate winter(2027, 1, 3), summer(2027, 7, 4);
  QTest::newRow("Paris, winter") << "Europe/Paris" << QDateTime(winter, QTime(9, 30)) << "Sun, 03 Jan 2027 09:30:00 +0100";
  QTest::newRow("Paris, summer") << "Europe/Paris" << QDateTime(summer, QTime(9, 30)) << "Sun, 04 Jul 2027 09:30:00 +0200";
  QTest::newRow("UTC") << "UTC" << QDateTime(winter, QTime(23, 59, 59)) << "Sun, 03 Jan 2027 23:59:59 +0000";
  QTest::newRow("half an hour west") << "America/St_Johns" << QDateTime(winter, QTime(9, 30))
                                     << "Sun, 03 Jan 2027 09:30:00 -0330";
  QTest::newRow("half an hour east") << "Asia/Kolkata" << QDateTime(summer, QTime(0, 5)) << "Sun, 04 Jul 2027 00:05:00 +0530";
}

void TestNode::mailDateHasANumericOffset() {
  QFETCH(QString, zone);
  QFETCH(QDateTime, local);
  QFETCH(QString, expected);
  const QTimeZone timeZone(zone.toLatin1());
  QVERIFY(timeZone.isValid());
  QCOMPARE(QString::fromStdString(mailDate(QDateTime(local.date(), local.time(), timeZone))), expected);
  // The system's clock, as sendMail() dates a mail, against the C library's own offset of now.
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::localtime_r(&now, &parts);
  const long offset = parts.tm_gmtoff / 60;
  const std::string sign = offset < 0 ? "-" : "+";
  char zoneText[40];
  std::snprintf(zoneText, sizeof zoneText, "%02ld%02ld", std::labs(offset) / 60, std::labs(offset) % 60);
  const std::string shown = mailDate(QDateTime::fromSecsSinceEpoch(now));
  QVERIFY2(shown.size() > 5 && shown.substr(shown.size() - 5) == sign + zoneText, shown.c_str());
}

void TestNode::mailMessageDecodesBack() {
  AlertSettings settings;
  settings.sender = "falvane@clinique.fr";
  settings.recipients = {"a@clinique.fr", "b@clinique.fr"};
  // A subject longer than one encoded word, with accents across the cuts.
  const Alert alert{"Falvane : contrôle qualité en échec - Clinique Sainte-Thérèse, Acme Mammo 3000, n° de série "
                    "SN42, plaque ou détecteur PL01",
                    "Ligne é\n.ligne qui commence par un point\nVerdict : Non conforme\n"};
  // The message type of the test server does the decoding, so the text is checked without a
  // connection. The body has a line that begins with a point because a point alone on its line
  // ends a message in SMTP.
  SmtpTestServer::Message message;
  message.data = QByteArray::fromStdString(mailMessage(settings, alert, "Tue, 01 Dec 2026 09:30:00 +0100"));
  QCOMPARE(message.subject(), QString::fromStdString(alert.subject));
  QCOMPARE(message.body(), QString::fromStdString(alert.body));
  QVERIFY(message.data.contains("\r\nTo: a@clinique.fr, b@clinique.fr\r\n"));
  // Every line of the message is short and plain ASCII, as every relay takes it.
  for (const QByteArray& line : message.data.split('\n')) {
    // Splitting at the newline leaves the carriage return on the line, and it counts among the 78.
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
  // periodicite=14 is still taken without a word: the register's periodicity decides now.
  QVERIFY(settings.alerts.desktop);
  // No name given: the AE title at the host's name.
  char host[256] = "";
  QCOMPARE(::gethostname(host, sizeof host - 1), 0);
  QCOMPARE(settings.reception.nodeName, std::string("QC_NODE@") + host);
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

  // A name of its own; a name with a comma could not be listed among a unit's nodes.
  std::ofstream(path) << "[reception]\nnom= Salle 3 \n";
  problems.clear();
  QCOMPARE(readNodeSettings(path, problems).reception.nodeName, std::string("Salle 3"));
  QCOMPARE(problems, std::vector<std::string>{});
  std::ofstream(path) << "[reception]\nnom=A,B\n";
  QCOMPARE(readNodeSettings(path, problems).reception.nodeName, std::string("FALVANE@") + host);
  QCOMPARE(problems, std::vector<std::string>{path + " [reception] nom : valeur refusée « A,B »"});
  fs::remove_all(folder);
}

void TestNode::shownLocationHidesThePassword_data() {
  QTest::addColumn<QString>("location");
  QTest::addColumn<QString>("shown");
  QTest::newRow("user and password") << "postgresql://qc:S3cr3t@serveur:5433/dep" << "postgresql://qc@serveur:5433/dep";
  QTest::newRow("no password") << "postgresql://qc@serveur/dep" << "postgresql://qc@serveur/dep";
  QTest::newRow("scheme in capitals") << "PostgreSQL://qc:S3cr3t@serveur/dep" << "PostgreSQL://qc@serveur/dep";
  QTest::newRow("slash in the password") << "postgresql://qc:S3/cr3t@serveur/dep" << "postgresql://qc@serveur/dep";
  QTest::newRow("at in the password") << "postgres://qc:S3@cr3t@serveur/dep" << "postgres://qc@serveur/dep";
  QTest::newRow("password parameter") << "postgresql://qc@serveur/dep?sslmode=require&PASSWORD=S3cr3t"
                                      << "postgresql://qc@serveur/dep?sslmode=require&PASSWORD=…";
  QTest::newRow("a file") << "/home/qc/histo:rique@1.sqlite" << "/home/qc/histo:rique@1.sqlite";
}

void TestNode::shownLocationHidesThePassword() {
  QFETCH(QString, location);
  QFETCH(QString, shown);
  QCOMPARE(QString::fromStdString(shownLocation(location.toStdString())), shown);
}

void TestNode::journalInFrench() {
  NodeTree tree;
  tree.settings("", "", "");
  tree.errorFile = tree.root + "/erreurs-noeud.txt";
  QVERIFY(tree.start());
  QCOMPARE(tree.stop(), 0);
  const QStringList lines = QString::fromStdString(tree.rawJournal()).split('\n', Qt::SkipEmptyParts);
  QVERIFY(lines.size() >= 2);
  // Each line dated as a French reader writes it, then the event in French typography.
  const QRegularExpression dated(QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d \\S"));
  for (const QString& line : lines) {
    QVERIFY2(dated.match(line).hasMatch(), qPrintable(line));
    QVERIFY2(!line.contains(QStringLiteral(" :")) && !line.contains(QStringLiteral(" »")), qPrintable(line));
  }
  QCOMPARE(QDate::fromString(lines.front().left(10), QStringLiteral("dd/MM/yyyy")), QDate::currentDate());
  QVERIFY2(std::any_of(lines.begin(), lines.end(),
                       [](const QString& line) { return line.endsWith(QStringLiteral(" arrêt demandé (SIGTERM)")); }),
           qPrintable(lines.join('\n')));
  QVERIFY(QString::fromStdString(tree.rawJournal()).contains(QStringLiteral("écoute sur le port")));
  // The colons of the events are held to their words.
  QVERIFY2(QString::fromStdString(tree.rawJournal()).contains(QStringLiteral("\u00a0:")), tree.rawJournal().c_str());
  // And standard error, where systemd's journal reads them, carries the same lines.
  const QString errors = QString::fromUtf8(QByteArray::fromStdString(readText(tree.errorFile)));
  QVERIFY2(errors.contains(lines.front()), qPrintable(errors));
}

void TestNode::databasePasswordIsNeverPrinted_data() {
  QTest::addColumn<QString>("key");
  QTest::addColumn<QString>("address");  // %1: the password
  // Port 1 of the loopback: no server answers, every message names the address.
  QTest::newRow("in the address") << "base" << "postgresql://qc:%1@127.0.0.1:1/dep";
  QTest::newRow("refused address") << "base" << "PostgreSQL://qc:%1@127.0.0.1:1/dep";
  QTest::newRow("invalid address") << "base" << "postgresql://qc:%1/x@127.0.0.1:1/dep";
  QTest::newRow("as a parameter") << "base" << "postgresql://qc@127.0.0.1:1/dep?password=%1";
  QTest::newRow("named as a file") << "fichier" << "postgresql://qc:%1@127.0.0.1:1/dep";
}

void TestNode::databasePasswordIsNeverPrinted() {
  QFETCH(QString, key);
  QFETCH(QString, address);
  const std::string password = "Mdp-Hist0rique";
  NodeTree tree;
  tree.settings("", "", "[historique]\n" + key.toStdString() + "=" +
                            address.arg(QString::fromStdString(password)).toStdString() + "\n");
  tree.errorFile = tree.root + "/erreurs-noeud.txt";
  QVERIFY(tree.start());
  QCOMPARE(tree.stop(), 0);
  const std::string journal = tree.journal();
  QVERIFY2(journal.find("historique") != std::string::npos, journal.c_str());
  QVERIFY2(journal.find(password) == std::string::npos, journal.c_str());
  const std::string nodeErrors = readText(tree.errorFile);
  QVERIFY2(nodeErrors.find("démarrage de falvane-node") != std::string::npos, nodeErrors.c_str());
  QVERIFY2(nodeErrors.find(password) == std::string::npos, nodeErrors.c_str());
  // The batch programs, on the same settings: they say the history is unusable, not its password.
  const std::string image = tree.image(flatField("2.25.1501", true), "bon.dcm");
  const auto output = [&](const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(tree.environment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForFinished(60000);
    return process.readAll().toStdString();
  };
  for (const std::string& printed :
       {output(QStringLiteral(FALVANE_EXPORT_PATH),
               {"--history", "--rois", QString::fromStdString(tree.root + "/ROIs"), "-o",
                QString::fromStdString(tree.root + "/export.csv"), QString::fromStdString(image)}),
        output(QStringLiteral(FALVANE_REPORT_PATH), {"--units"})}) {
    QVERIFY2(printed.find("historique") != std::string::npos, printed.c_str());
    QVERIFY2(printed.find(password) == std::string::npos, printed.c_str());
  }
}

void TestNode::refusedNetworkSettingListensNowhere_data() {
  QTest::addColumn<QString>("reception");  // %1: a free port
  QTest::addColumn<QString>("said");
  QTest::newRow("port=0") << "port=0" << "aucune écoute DICOM (port=0)";
  QTest::newRow("port out of range") << "port=70000" << "aucune écoute DICOM : réglage [reception] port ou adresse refusé";
  QTest::newRow("port not a number") << "port=onze" << "aucune écoute DICOM : réglage [reception] port ou adresse refusé";
  QTest::newRow("two addresses") << "port=%1\nadresse=127.0.0.1 0.0.0.0"
                                 << "aucune écoute DICOM : réglage [reception] port ou adresse refusé";
}

void TestNode::refusedNetworkSettingListensNowhere() {
  QFETCH(QString, reception);
  QFETCH(QString, said);
  NodeTree tree;
  tree.writeSettings("[reception]\n" + reception.arg(tree.port).toStdString() + "\nstabilite=0.5\n[alertes]\nbureau=non\n");
  const std::string shared = tree.root + "/partagé";
  fs::create_directories(shared);
  QVERIFY(tree.start({"--watch", QString::fromStdString(shared)}));
  QCOMPARE(listeningPorts(tree.node->processId()), std::set<int>{});
  QVERIFY2(tree.journalSays(said.toStdString()), tree.journal().c_str());
  // Its watched folders are still read.
  flatField("2.25.1601", true).write(shared + "/IMG1");
  QVERIFY(tree.journalSays("verdict : Conforme : 2.25.1601"));
  QCOMPARE(listeningPorts(tree.node->processId()), std::set<int>{});
  QCOMPARE(tree.stop(), 0);
}

void TestNode::refusedStorageDoesNotStart() {
  NodeTree tree;
  tree.settings("stockage=relatif/recus");
  QVERIFY(!tree.start());
  QCOMPARE(tree.stop(), 1);
  QVERIFY2(tree.journal().find("réglage [reception] stockage refusé") != std::string::npos, tree.journal().c_str());
  QVERIFY(tree.journal().find("écoute sur le port") == std::string::npos);
  // Neither the folder asked for, taken from wherever the node runs, nor the default one.
  QVERIFY(!fs::exists(tree.root + "/relatif"));
  QVERIFY(!fs::exists(tree.storage()));
}

void TestNode::receivesAnalysesAndRecords() {
  NodeTree tree;
  tree.settings("");
  QVERIFY(tree.start());
  // An echo stores nothing: it tells that the node is reachable under this title before any image
  // is sent.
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
    // In a block of its own, so the test has let go of the database before the node records the
    // next image.
    HistoryDatabase history;
    QVERIFY(history.open(tree.historyFile()));
    const std::optional<ImageRecord> image = history.find("2.25.1001");
    QVERIFY(image);
    // The history holds the path with its symbolic links resolved, so the expected one is resolved
    // too.
    QCOMPARE(image->path, fs::canonical(stored).string());
    QCOMPARE(image->uniformity->verdict, std::string("Conforme"));
    // Every square of the checkerboard: mean (1000 + 1020) / 2, SD 10.
    QCOMPARE(image->uniformity->pvMean, 1010.0);
    QCOMPARE(image->uniformity->snrMean, 101.0);
    // Sent in Latin-1, one byte for each accented letter, and recorded in UTF-8.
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
  // With -v storescu prints the status of the response, which the next check reads.
  sent = tree.send(tree.image(presentation, "presentation.dcm"), QStringLiteral("UNITE1"), {"-v"});
  QVERIFY2(sent.status != 0 && sent.output.contains(QStringLiteral("Received Store Response (Refused: SOPClassNotSupported)")),
           qPrintable(sent.output));
  QVERIFY(tree.journalSays("For Presentation"));
  QCOMPARE(tree.filesNamed("2.25.1003"), std::vector<std::string>{});

  // A damaged image: received, then refused by the analysis and kept in refuses/ with its reason.
  const std::string damaged = tree.root + "/images/abime.dcm";
  writeDamagedImage(damaged, 300, 240, "0.1");
  // The test did not choose this UID, so it is read from the file. The damage is to the image: the
  // header can still be read.
  const std::string damagedUid = DicomFile(damaged).getTrimmed(HeaderField::SopInstanceUid);
  // -xv makes storescu propose the JPEG 2000 lossless transfer syntax.
  sent = tree.send(damaged, QStringLiteral("UNITE1"), {"-xv"});
  // Accepted all the same: the node acknowledges an image once it is stored, and the analysis that
  // finds the damage comes after.
  QVERIFY2(sent.status == 0, qPrintable(sent.output));
  // The part up to the last slash is the day's folder: the journal names the file where it was
  // received, before its move to refuses/.
  QVERIFY(tree.journalSays("image refusée : " + stored.substr(0, stored.rfind('/') + 1) + damagedUid));
  const std::string refused = tree.storage() + "/refuses/" + damagedUid;
  QVERIFY(fs::exists(refused + ".dcm"));
  QVERIFY2(readText(refused + ".txt").find(kDamagedImageReason) != std::string::npos, readText(refused + ".txt").c_str());
  QVERIFY(!fs::exists(tree.storage() + "/" + day + "/" + damagedUid + ".dcm"));

  // The same UID again: acknowledged, nothing replaced, analysed once.
  const auto inode = fs::status(stored).permissions();
  const std::string before = readText(stored);
  // The same UID with other pixels, flat at 500. If the node replaced the file, both its bytes and
  // its verdict would change.
  sent = tree.send(tree.image(flatField("2.25.1001", false), "encore.dcm"));
  QVERIFY2(sent.status == 0, qPrintable(sent.output));
  QVERIFY(tree.journalSays("image déjà reçue, rien n'est remplacé : 2.25.1001"));
  QCOMPARE(readText(stored), before);
  QCOMPARE(fs::status(stored).permissions(), inode);

  // The counts below need a journal and a history that no longer change, so the node is stopped
  // first.
  QCOMPARE(tree.stop(), 0);
  const std::string journal = tree.journal();
  // The space after the UID ends it, so a longer UID with the same start is not counted.
  QCOMPARE(count(journal, "image reçue : 2.25.1001 "), std::size_t(1));
  // One for each image analysed to the end, 2.25.1001 and 2.25.1002. The class refused, the
  // damaged image and the repeated one give none.
  QCOMPARE(count(journal, "verdict : "), std::size_t(2));
  std::vector<std::string> uids;
  for (const ReceptionEntry& entry : tree.received())
    uids.push_back(entry.uid);
  // In the order of arrival. The damaged image is in this list, since it was received, but not in
  // the history, which holds two records.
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

void TestNode::crClassesTakenWhenAdmitted_data() {
  QTest::addColumn<QString>("sopClass");
  QTest::addColumn<QString>("className");
  QTest::addColumn<bool>("admitted");       // [admission] cr=oui
  QTest::addColumn<bool>("onlyItsClass");   // storescu -R: the file's class alone is proposed
  const QString cr = QString::fromLatin1(kComputedRadiographyUid), dx = QString::fromLatin1(kDigitalXRayForProcessingUid);
  const QString crName = QStringLiteral("Computed Radiography Image Storage");
  const QString dxName = QStringLiteral("Digital X-Ray Image Storage - For Processing");
  QTest::newRow("CR, cr=oui") << cr << crName << true << false;
  QTest::newRow("CR, cr=oui, its class alone") << cr << crName << true << true;
  QTest::newRow("DX for processing, cr=oui") << dx << dxName << true << false;
  QTest::newRow("CR, cr=non") << cr << crName << false << false;
  QTest::newRow("CR, cr=non, its class alone") << cr << crName << false << true;
  QTest::newRow("DX for processing, cr=non, its class alone") << dx << dxName << false << true;
}

void TestNode::crClassesTakenWhenAdmitted() {
  // A CR reader's raw flat field sent with DCMTK's storescu: with [admission] cr=oui its class is
  // accepted at association, and the image is stored, analysed and recorded; without, the
  // presentation context is refused and the journal names its class.
  QFETCH(QString, sopClass);
  QFETCH(QString, className);
  QFETCH(bool, admitted);
  QFETCH(bool, onlyItsClass);
  NodeTree tree;
  tree.settings("", std::string(), admitted ? "[admission]\ncr=oui\n" : "[admission]\ncr=non\n");
  QVERIFY(tree.start());
  DicomFixture raw = flatFieldOn("2.25.7001", true, QDate(2027, 3, 1), "093000");
  raw.sopClass = sopClass.toStdString();
  if (sopClass == QLatin1String(kDigitalXRayForProcessingUid))
    raw.set(0x0008, 0x0068, "FOR PROCESSING");
  const Tool sent = tree.send(tree.image(raw, "brute.dcm"), QStringLiteral("UNITE1"),
                              onlyItsClass ? QStringList{QStringLiteral("-R")} : QStringList{});
  const std::string named = (className + " (" + sopClass + ")").toStdString();
  // The refused classes, on the journal's one line for the association.
  QVERIFY(tree.journalSays(admitted ? "association acceptée de UNITE1" : "contextes de présentation refusés à UNITE1"));
  std::string refusedLine;
  for (const QString& line : QString::fromStdString(tree.journal()).split('\n'))
    if (line.contains(QStringLiteral("contextes de présentation refusés à UNITE1 (127.0.0.1), classe SOP non prise en charge : ")))
      refusedLine = line.toStdString();
  if (!admitted) {
    QVERIFY2(sent.status != 0, qPrintable(sent.output));
    QVERIFY2(refusedLine.find(named) != std::string::npos, refusedLine.c_str());
    QCOMPARE(tree.filesNamed("2.25.7001"), std::vector<std::string>{});
    QCOMPARE(tree.stop(), 0);
    HistoryDatabase history;
    QVERIFY(history.open(tree.historyFile()));
    QVERIFY(!history.find("2.25.7001"));
    return;
  }
  QVERIFY2(sent.status == 0, qPrintable(sent.output));
  QVERIFY2(refusedLine.find(named) == std::string::npos, refusedLine.c_str());
  QVERIFY(tree.journalSays("image reçue : 2.25.7001 de UNITE1"));
  QVERIFY(tree.journalSays("verdict : Conforme"));
  QCOMPARE(tree.stop(), 0);
  HistoryDatabase history;
  QVERIFY(history.open(tree.historyFile()));
  const std::optional<ImageRecord> image = history.find("2.25.7001");
  QVERIFY(image);
  QCOMPARE(image->uniformity->verdict, std::string("Conforme"));
  // Every square of the checkerboard: mean (1000 + 1020) / 2, SD 10.
  QCOMPARE(image->uniformity->pvMean, 1010.0);
  // Judged on its raw values, as its uniformity line beside it says.
  const std::vector<std::string> lines = tree.filesNamed("2.25.7001-homogeneite.csv");
  QCOMPARE(lines.size(), std::size_t(1));
  QVERIFY(readText(lines.front()).find("r\xE9ponse du d\xE9tecteur non renseign\xE9" "e : valeurs brutes") !=
          std::string::npos);
}

void TestNode::callingAeTitleNotListedIsRejected() {
  NodeTree tree;
  tree.settings("appelants=UNITE1, UNITE2");
  QVERIFY(tree.start());
  // The same file is sent under both titles, so the title alone decides.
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
  // No -aet here: echoscu then calls itself ECHOSCU, the name counted in the journal below.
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

namespace {

// Connections to the node that send nothing, as a silent or stalled peer holds them.
std::vector<std::unique_ptr<QTcpSocket>> idleConnections(quint16 port, int count) {
  std::vector<std::unique_ptr<QTcpSocket>> sockets;
  for (int i = 0; i < count; ++i) {
    sockets.push_back(std::make_unique<QTcpSocket>());
    sockets.back()->connectToHost(QHostAddress::LocalHost, port);
    sockets.back()->waitForConnected(10000);
  }
  return sockets;
}

bool allConnected(const std::vector<std::unique_ptr<QTcpSocket>>& sockets) {
  QCoreApplication::processEvents();
  return std::all_of(sockets.begin(), sockets.end(),
                     [](const auto& socket) { return socket->state() == QAbstractSocket::ConnectedState; });
}

}  // namespace

void TestNode::idleConnectionsHoldNoOneBack() {
  NodeTree tree;
  // Idle peers are given up after 120 s; the send must be done long before.
  tree.settings("delai_inactivite=120\nassociations_max=4");
  QVERIFY(tree.start());
  const std::vector<std::unique_ptr<QTcpSocket>> idle = idleConnections(tree.port, 3);
  QVERIFY(allConnected(idle));
  const Tool sent = tree.send(tree.image(flatField("2.25.3501", true), "bon.dcm"));
  QVERIFY2(sent.status == 0, qPrintable(sent.output));
  // Stored while every idle peer still holds its connection.
  QVERIFY(tree.journal().find("image reçue : 2.25.3501") != std::string::npos);
  for (const auto& socket : idle)
    QVERIFY2(socket->state() == QAbstractSocket::ConnectedState, qPrintable(socket->errorString() + "\n" + QString::fromStdString(tree.journal())));
  QVERIFY(tree.journalSays("verdict : Conforme : 2.25.3501"));
  for (const auto& socket : idle)
    socket->disconnectFromHost();

  // A peer silent for delai_inactivite is let go.
  NodeTree quick;
  quick.settings("delai_inactivite=1");
  QVERIFY(quick.start());
  const std::vector<std::unique_ptr<QTcpSocket>> silent = idleConnections(quick.port, 1);
  QVERIFY(silent[0]->state() == QAbstractSocket::ConnectedState);
  QVERIFY(waitFor([&] { return silent[0]->state() == QAbstractSocket::UnconnectedState; }, 30000));
  QCOMPARE(quick.stop(), 0);
}

void TestNode::associationsBeyondTheBoundAreRefused() {
  NodeTree tree;
  tree.settings("delai_inactivite=120\nassociations_max=2");
  QVERIFY(tree.start());
  std::vector<std::unique_ptr<QTcpSocket>> idle = idleConnections(tree.port, 2);
  QVERIFY(allConnected(idle));
  // Both places taken: refused as busy, which the sender reports, and nothing stored.
  const std::string image = tree.image(flatField("2.25.3601", true), "bon.dcm");
  const Tool refused = tree.send(image);
  QVERIFY2(refused.status != 0 && refused.output.contains(QStringLiteral("Local Limit Exceeded"), Qt::CaseInsensitive),
           qPrintable(refused.output));
  QVERIFY(tree.journalSays("association refusée de 127.0.0.1 : déjà 2 association(s) en cours"));
  QCOMPARE(tree.filesNamed("2.25.3601"), std::vector<std::string>{});
  // One place freed: the node serves again.
  idle[0]->disconnectFromHost();
  idle[0].reset();
  Tool sent;
  QVERIFY(waitFor([&] { return (sent = tree.send(image)).status == 0; }, 60000));
  QVERIFY(tree.journalSays("verdict : Conforme : 2.25.3601"));
  // The node's stop waits for its associations: the last idle peer leaves first.
  idle.clear();
  QCOMPARE(tree.stop(), 0);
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
  const QString reference = QLocale(QLocale::French).toString(1010.0, 'f', 1);
  for (const QString& part : {QStringLiteral("Site : Clinique Sainte-Thérèse"), QStringLiteral("Plaque ou détecteur : PL01"),
                              QStringLiteral("Date de l'image : ") + day + QStringLiteral(" 09:30:00"),
                              QStringLiteral("\n- Homogénéité non évaluable : image sans bruit (écart-type nul dans tous les carrés)\n"),
                              // Against the conforming image, its reference: (500 - 1010) / 1010.
                              QStringLiteral("\n- PV moyenne : 500,0 pour ") + reference + QStringLiteral(" à la référence du ") +
                                  day + QStringLiteral(", écart 50,5 % > 10,0 %\n")})
    QVERIFY2(body.contains(part), qPrintable(body + "\n---\n" + part));
  // Its date with the offset of the node's zone (Europe/Paris) at that moment, and sent just now.
  const QRegularExpressionMatch date =
      QRegularExpression(QStringLiteral("\r\nDate: ([A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} ([+-])(\\d{2})(\\d{2}))\r\n"))
          .match(QString::fromLatin1("\r\n" + mail.data));
  QVERIFY2(date.hasMatch(), mail.data.constData());
  const QDateTime sent = QDateTime::fromString(date.captured(1), Qt::RFC2822Date);
  QVERIFY(sent.isValid());
  QVERIFY(std::abs(sent.secsTo(QDateTime::currentDateTimeUtc())) < 600);
  const int offset = (date.captured(2) == QLatin1String("-") ? -60 : 60) * (date.captured(3).toInt() * 60 + date.captured(4).toInt());
  QCOMPARE(offset, QTimeZone("Europe/Paris").offsetFromUtc(sent));
  QCOMPARE(tree.stop(), 0);
  // The password is in no journal line.
  QVERIFY(tree.journal().find(kPassword) == std::string::npos);
  QVERIFY(tree.journal().find("alerte : Falvane : contrôle qualité en échec") != std::string::npos);
}

void TestNode::missedWeekAlertsOnceByTheClock() {
  SmtpTestServer relay;
  QVERIFY(relay.listen());
  NodeTree tree;
  tree.clockFile = tree.root + "/horloge";
  // Looked for five times a second; "nom" is the register's name of the node.
  tree.settings("nom=NOEUD-A", smtpSettings(relay.port()) + "verification=0.2\n");
  // Weeks to come: the register takes the unit today, before any of them (so that the weeks are
  // news whatever the day the test runs). An image on the Tuesday of the first week, none after.
  const QDate monday = mondayOf(QDate::currentDate().addDays(14));
  setClock(tree.clockFile, monday.addDays(2), QTime(12, 0));
  QVERIFY(tree.start());
  QVERIFY(tree.checked(monday.addDays(2)));
  QVERIFY(tree.send(tree.image(flatFieldOn("2.25.4001", true, monday.addDays(1), "101500"), "mardi.dcm")).status == 0);
  QVERIFY(tree.journalSays("verdict : Conforme"));
  {
    HistoryDatabase history;
    QVERIFY(history.open(tree.historyFile()));
    const std::vector<UnitEntry> units = history.units();
    QCOMPARE(units.size(), std::size_t(1));
    QCOMPARE(units[0].nodes, std::vector<std::string>{"NOEUD-A"});
  }
  // The second week's Sunday, late: not over yet.
  setClock(tree.clockFile, monday.addDays(13), QTime(23, 59));
  QVERIFY(tree.checked(monday.addDays(13)));
  QCOMPARE(tree.alerts().size(), std::size_t(0));
  // Its Monday: the second week is missed, said once by mail.
  setClock(tree.clockFile, monday.addDays(14), QTime(0, 1));
  QVERIFY(tree.checked(monday.addDays(14)));
  QVERIFY(waitFor([&] { return relay.messages().size() == 1 && tree.allSent(); }, 30000));
  const SmtpTestServer::Message mail = relay.messages()[0];
  QCOMPARE(mail.subject(), QStringLiteral("Falvane : contrôle hebdomadaire manquant - Clinique Sainte-Thérèse, Acme Mammo 3000, "
                                          "n° de série SN42, plaque ou détecteur PL01"));
  const QString week = QString::fromStdString("Contrôle hebdomadaire manquant : semaine du " + frenchDay(monday.addDays(7)) +
                                              " au " + frenchDay(monday.addDays(13)));
  QVERIFY2(mail.body().split('\n').contains(week), qPrintable(mail.body() + "\n---\n" + week));
  QVERIFY2(mail.body().contains(QString::fromStdString("Dernière image : " + frenchDay(monday.addDays(1)) + " 10:15:00")),
           qPrintable(mail.body()));
  // Later in the third week, and after a restart: nothing more for the second week.
  setClock(tree.clockFile, monday.addDays(20), QTime(18, 0));
  QVERIFY(tree.checked(monday.addDays(20)));
  QCOMPARE(tree.stop(), 0);
  QVERIFY(tree.start());
  QVERIFY(tree.checked(monday.addDays(20)));
  QCOMPARE(tree.alerts().size(), std::size_t(1));
  // The third week over: its own mail, and the second week's still once.
  setClock(tree.clockFile, monday.addDays(21), QTime(8, 0));
  QVERIFY(tree.checked(monday.addDays(21)));
  QVERIFY(waitFor([&] { return relay.messages().size() == 2 && tree.allSent(); }, 30000));
  QVERIFY(relay.messages()[1].body().contains(QString::fromStdString("semaine du " + frenchDay(monday.addDays(14)) + " au " +
                                                                     frenchDay(monday.addDays(20)))));
  QCOMPARE(tree.stop(), 0);
  QCOMPARE(relay.messages().size(), std::size_t(2));
  QCOMPARE(count(tree.journal(), "contrôle manquant signalé : "), std::size_t(2));
}

void TestNode::dashboardRewrittenAfterArrivalAndCheck() {
  NodeTree tree;
  tree.clockFile = tree.root + "/horloge";
  const std::string folder = tree.root + "/tableau é";
  // One check at the start, the next an hour later: within the test, only an arrival rewrites.
  tree.settings("nom=NOEUD-A", "verification=3600\n", "[rapport]\ntableau_de_bord=" + folder + "\n");
  const std::string page = folder + "/index.html";
  const QDate monday = mondayOf(QDate::currentDate().addDays(14));
  setClock(tree.clockFile, monday.addDays(2), QTime(12, 0));
  QVERIFY(tree.start());
  // The first check writes the page of an empty register.
  QVERIFY(tree.checked(monday.addDays(2)));
  QVERIFY(readText(page).find("Aucun appareil") != std::string::npos);
  // An image arrives: the page shows its unit, conforming, on the clock's day.
  QVERIFY(tree.send(tree.image(flatFieldOn("2.25.4101", true, monday.addDays(1), "101500"), "mardi.dcm")).status == 0);
  QVERIFY(waitFor([&] { return readText(page).find("SN42") != std::string::npos; }, 30000));
  std::string html = readText(page);
  QVERIFY2(html.find("data-etat=\"conforme\"") != std::string::npos, html.c_str());
  QVERIFY(html.find("hier") != std::string::npos);
  QCOMPARE(tree.stop(), 0);
  // Two weeks later, the check of the next start: the week after the image is missed.
  setClock(tree.clockFile, monday.addDays(14), QTime(8, 0));
  QVERIFY(tree.start());
  QVERIFY(tree.checked(monday.addDays(14)));
  html = readText(page);
  QVERIFY2(html.find("data-etat=\"manquant\"") != std::string::npos, html.c_str());
  QVERIFY(html.find(frenchTypography(std::string("Contrôle manquant"))) != std::string::npos);
  QVERIFY(html.find("semaine du " + frenchDay(monday.addDays(7)) + " au " + frenchDay(monday.addDays(13))) !=
          std::string::npos);
  QVERIFY(html.find("il y a 13 jours") != std::string::npos);
  // Written aside and renamed: the folder holds the page alone.
  QCOMPARE(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1L);
  QCOMPARE(tree.stop(), 0);
}

void TestNode::twoNodesOnOneHistoryAlertOnce() {
  if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
    const char* const absent = "le pilote PostgreSQL de Qt est absent (paquet libqt5sql5-psql)";
    if (!postgresRequired())
      QSKIP(absent);
    QFAIL(absent);
  }
  PostgresServer server;
  if (!server.start()) {
    if (server.missing() && !postgresRequired())
      QSKIP(server.error().c_str());
    QFAIL(server.error().c_str());
  }
  const ScopedEnvironment passFile("PGPASSFILE", QByteArray::fromStdString(server.passFile()));
  const std::string address = server.createDatabase("departement");
  SmtpTestServer relay;
  QVERIFY(relay.listen());
  NodeTree a, b;
  const std::string clock = a.root + "/horloge";
  const QDate monday = mondayOf(QDate::currentDate().addDays(14));
  setClock(clock, monday.addDays(2), QTime(12, 0));
  for (auto [tree, name] : {std::pair<NodeTree*, const char*>{&a, "NOEUD-A"}, {&b, "NOEUD-B"}}) {
    tree->clockFile = clock;
    tree->settings(std::string("nom=") + name, smtpSettings(relay.port()) + "verification=0.2\n",
                   "[historique]\nbase=" + address + "\n");
    QVERIFY(tree->start());
    QVERIFY(tree->checked(monday.addDays(2)));
  }
  // PL01 first received by A, then by B as well: A's. PL02 by B alone: B's.
  const std::string first = a.image(flatFieldOn("2.25.9001", true, monday.addDays(1), "090000"), "pl01.dcm");
  QVERIFY(a.send(first).status == 0);
  QVERIFY(a.journalSays("verdict : Conforme : 2.25.9001"));
  QVERIFY(b.send(first).status == 0);
  QVERIFY(b.journalSays("verdict : Conforme : 2.25.9001"));
  QVERIFY(b.send(b.image(flatFieldOn("2.25.9002", true, monday.addDays(1), "091500", "PL02"), "pl02.dcm")).status == 0);
  QVERIFY(b.journalSays("verdict : Conforme : 2.25.9002"));
  // A failing image sent to both: one mail, the second node finds it noted.
  const std::string failing = a.image(flatFieldOn("2.25.9003", false, monday.addDays(2), "100000"), "plat.dcm");
  QVERIFY(a.send(failing).status == 0);
  QVERIFY(a.journalSays("verdict : Non évaluable"));
  QVERIFY(b.send(failing).status == 0);
  QVERIFY(b.journalSays("alerte déjà notée dans l'historique"));
  QVERIFY(waitFor([&] { return relay.messages().size() == 1 && a.allSent(); }, 30000));
  QVERIFY(relay.messages()[0].subject().startsWith(QStringLiteral("Falvane : contrôle qualité en échec - ")));
  QCOMPARE(b.alerts().size(), std::size_t(0));

  {
    HistoryDatabase history;
    QVERIFY2(history.openServer(address, PostgresServer::password()), history.error().c_str());
    std::map<std::string, UnitEntry> units;
    for (const UnitEntry& unit : history.units())
      units[unit.detectorId] = unit;
    QCOMPARE(units.size(), std::size_t(2));
    QCOMPARE(units["PL01"].nodes, std::vector<std::string>{"NOEUD-A"});
    QCOMPARE(units["PL02"].nodes, std::vector<std::string>{"NOEUD-B"});
    // PL01 now answered for by both, which both find its missed week.
    QVERIFY(history.setUnit(units["PL01"].id, "noeuds", "NOEUD-A, NOEUD-B", "physicien"));
    // PL03 recorded by a workstation: no node answers for it, no one is mailed.
    ImageRecord workstation = record("2.25.9004", 1010, "Conforme");
    workstation.manufacturer = "Acme";
    workstation.model = "Mammo 3000";
    workstation.detectorId = "PL03";
    workstation.acquired = monday.addDays(1).toString(QStringLiteral("yyyy-MM-ddT09:00:00")).toStdString();
    QVERIFY2(history.record(workstation), history.error().c_str());
  }
  // The second week over: PL01's missed week once (A or B), PL02's once (B alone).
  setClock(clock, monday.addDays(14), QTime(0, 30));
  QVERIFY(a.checked(monday.addDays(14)));
  QVERIFY(b.checked(monday.addDays(14)));
  QVERIFY(waitFor([&] { return relay.messages().size() == 3 && a.allSent() && b.allSent(); }, 30000));
  setClock(clock, monday.addDays(15), QTime(9, 0));
  QVERIFY(a.checked(monday.addDays(15)));
  QVERIFY(b.checked(monday.addDays(15)));
  QCOMPARE(a.stop(), 0);
  QCOMPARE(b.stop(), 0);
  QCOMPARE(relay.messages().size(), std::size_t(3));
  const QString week = QString::fromStdString("semaine du " + frenchDay(monday.addDays(7)) + " au " + frenchDay(monday.addDays(13)));
  for (const char* plate : {"PL01", "PL02"}) {
    const std::vector<SmtpTestServer::Message> mails =
        mailsAbout(relay, QStringLiteral("contrôle hebdomadaire manquant - Clinique Sainte-Thérèse, Acme Mammo 3000, "
                                         "n° de série SN42, plaque ou détecteur ") + plate);
    QCOMPARE(mails.size(), std::size_t(1));
    QVERIFY2(mails[0].body().contains(week), qPrintable(mails[0].body()));
  }
  QCOMPARE(mailsAbout(relay, QStringLiteral("PL03")).size(), std::size_t(0));
  // A never raised anything for B's unit.
  for (const StoredAlert& alert : a.alerts())
    QVERIFY2(alert.subject.find("PL02") == std::string::npos, alert.subject.c_str());
  QVERIFY(a.journal().find("PL02") == std::string::npos);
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
  QVERIFY(relay.messages()[0].body().contains(QStringLiteral("Homogénéité non évaluable")));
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
    QVERIFY(service.bodies[0].contains(QStringLiteral("Homogénéité non évaluable")));
    QVERIFY(tree.journalSays("alerte affichée sur le bureau"));
    QCOMPARE(tree.stop(), 0);
    connection.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("notifications"));
  bus.terminate();
  bus.waitForFinished(10000);
}

void TestNode::desktopNotificationIsEscapedAndOneLinePerValue() {
  QProcess bus;
  bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
  QVERIFY(bus.waitForStarted(10000));
  QVERIFY(waitFor([&] { return bus.canReadLine(); }, 10000));
  const QString address = QString::fromUtf8(bus.readLine()).trimmed();
  // Markup planted in the header, and a line break in the middle of a value.
  const std::string site = "Clinique <a href=\"http://x.example/\">clic</a> & <img src=\"file:///a\"/>\r\nNord";
  const QString siteOnOneLine = QString::fromStdString(site).replace(QStringLiteral("\r\n"), QStringLiteral(" "));
  {
    QDBusConnection connection = QDBusConnection::connectToBus(address, QStringLiteral("notifications-markup"));
    QVERIFY(connection.isConnected());
    FakeNotifications service;
    QVERIFY(connection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                      QDBusConnection::ExportAllSlots));
    QVERIFY(connection.registerService(QStringLiteral("org.freedesktop.Notifications")));
    NodeTree tree;
    tree.settings("", "bureau=oui\n");
    const ScopedEnvironment session("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    QVERIFY(tree.start({}, true));
    DicomFixture image = flatField("2.25.5601", false);
    image.set(0x0008, 0x0080, site).set(0x0018, 0x1004, "PL\n01");
    QVERIFY(tree.send(tree.image(image, "plat.dcm")).status == 0);
    QVERIFY(waitFor([&] { return !service.bodies.isEmpty(); }, 30000));
    const QString body = service.bodies[0];
    // No markup character as it is: every '&' begins one of the three entities.
    QVERIFY2(!body.contains('<') && !body.contains('>'), qPrintable(body));
    QCOMPARE(body.count('&'), body.count(QStringLiteral("&amp;")) + body.count(QStringLiteral("&lt;")) +
                                  body.count(QStringLiteral("&gt;")));
    QString shown = body;
    shown.replace(QStringLiteral("&lt;"), QStringLiteral("<")).replace(QStringLiteral("&gt;"), QStringLiteral(">"))
        .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    const QStringList lines = shown.split('\n');
    QVERIFY2(lines.contains(QStringLiteral("Site : ") + siteOnOneLine), qPrintable(shown));
    QVERIFY2(lines.contains(QStringLiteral("Plaque ou détecteur : PL 01")), qPrintable(shown));
    // The summary is plain text: the values as they are, on one line.
    QVERIFY2(service.summaries[0].contains(siteOnOneLine), qPrintable(service.summaries[0]));
    QVERIFY(!service.summaries[0].contains('\n') && !service.summaries[0].contains('\r'));
    QCOMPARE(tree.stop(), 0);
    connection.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("notifications-markup"));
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
    // 2400 x 1800 is 4.32 million pixels in each image, so the sending lasts long enough for the
    // stop to fall within it.
    image.columns = 2400;
    image.rows = 1800;
    image.write(tree.root + "/lot/" + std::to_string(i) + ".dcm");
  }
  QProcess sender;
  sender.setProcessChannelMode(QProcess::MergedChannels);
  // +sd makes storescu send the files of a folder, here all six over one association.
  sender.start(QStringLiteral("storescu"), {"-aet", "UNITE1", "-aec", "FALVANE", "+sd", "127.0.0.1",
                                            QString::number(tree.port), QString::fromStdString(tree.root + "/lot")});
  // The common start of the six UIDs: whichever image is stored first ends the wait.
  QVERIFY(tree.journalSays("image reçue : 2.25.600"));
  // The signal alone, not tree.stop(): the sender has to be followed to its end while the node
  // finishes. stop() then collects the exit code.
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
    // An image that did not arrive is allowed here; the check after the loop requires that the
    // sender was told.
    if (files.empty())
      continue;
    ++stored;
    QCOMPARE(files.size(), std::size_t(1));
    // Its pixels all there: a half file would be refused for its missing pixel data.
    QVERIFY2(DicomFile(files[0]).getImageDefect().empty(), files[0].c_str());
    QVERIFY2(history.find(uid), uid.c_str());
    QVERIFY(std::any_of(entries.begin(), entries.end(), [&](const ReceptionEntry& e) { return e.uid == uid; }));
  }
  // The journal named a stored image before the signal, so there is at least one. Without this
  // check, a node that lost them all would pass the loop.
  QVERIFY(stored >= 1);
  QVERIFY2(stored == 6 || output.contains(QStringLiteral("Fail"), Qt::CaseInsensitive) || sender.exitCode() != 0,
           qPrintable(output));
  QCOMPARE(tree.filesNamed(".reception-"), std::vector<std::string>{});
}

namespace {

// The pixel data of a DICOM file and its instance UID, as DCMTK reads them; empty when absent.
std::pair<std::string, QByteArray> uidAndPixels(const std::string& path) {
  DcmFileFormat file;
  const Uint16* pixels = nullptr;
  unsigned long count = 0;
  OFString uid;
  if (file.loadFile(path.c_str()).bad() || file.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uid).bad() ||
      file.getDataset()->findAndGetUint16Array(DCM_PixelData, pixels, &count).bad())
    return {};
  return {uid.c_str(), QByteArray(reinterpret_cast<const char*>(pixels), static_cast<int>(count * sizeof(Uint16)))};
}

}  // namespace

void TestNode::aSenderOfLargePdusIsReceivedIntact() {
  // A sender that proposes PDUs of 128 KB, DCMTK's largest, sends them: the node takes that size,
  // and images of many PDUs, the last one partly filled, arrive whole.
  NodeTree tree;
  tree.settings("");
  QVERIFY(tree.start());
  fs::create_directories(tree.root + "/lot");
  std::map<std::string, QByteArray> sent;
  for (int i = 1; i <= 3; ++i) {
    DicomFixture image = flatField("2.25.660" + std::to_string(i), true);
    image.columns = 2400 + 2 * i + 1;
    image.rows = 1799;
    const std::string path = tree.root + "/lot/" + std::to_string(i) + ".dcm";
    image.write(path);
    const auto [uid, pixels] = uidAndPixels(path);
    QVERIFY(!pixels.isEmpty());
    sent[uid] = pixels;
  }
  const Tool tool = runTool(QStringLiteral("storescu"),
                            {"-d", "-aet", "UNITE1", "-aec", "FALVANE", "--max-send-pdu", "131072", "+sd", "127.0.0.1",
                             QString::number(tree.port), QString::fromStdString(tree.root + "/lot")});
  QVERIFY2(tool.status == 0, qPrintable(tool.output));
  // What the node answered in its acceptance of the association.
  QVERIFY2(tool.output.contains(QRegularExpression(QStringLiteral("Their Max PDU Receive Size: +131072"))),
           qPrintable(tool.output.left(4000)));
  for (const auto& [uid, pixels] : sent) {
    QVERIFY(tree.journalSays("image reçue : " + uid));
    const std::vector<std::string> files = tree.filesNamed(uid + ".dcm");
    QCOMPARE(files.size(), std::size_t(1));
    const auto [storedUid, storedPixels] = uidAndPixels(files[0]);
    QCOMPARE(storedUid, uid);
    QVERIFY2(storedPixels == pixels, uid.c_str());
  }
  QCOMPARE(tree.stop(), 0);
}

void TestNode::receptionStopsAtTheLimit_data() {
  QTest::addColumn<QString>("diskSize");
  QTest::addColumn<QString>("limits");
  QTest::addColumn<int>("columns");
  QTest::addColumn<int>("rows");
  QTest::addColumn<QString>("reason");
  // 8 MB sent to a 4 MB disk with a 1 MB limit: written whole, it would fill the disk.
  QTest::newRow("past taille_max") << "4m" << "taille_max=1\nespace_libre_min=0\n" << 2000 << 2000
                                   << "au-delà de la taille maximale (taille_max 1 Mo)";
  // 6 MB sent to an 8 MB disk that must keep 4 MB: room at the start, not at the end.
  QTest::newRow("free space falls") << "8m" << "taille_max=500\nespace_libre_min=4\n" << 2000 << 1500
                                    << "espace libre insuffisant";
}

void TestNode::receptionStopsAtTheLimit() {
  QFETCH(QString, diskSize);
  QFETCH(QString, limits);
  QFETCH(int, columns);
  QFETCH(int, rows);
  QFETCH(QString, reason);
  NodeTree tree;
  const SmallFileSystem disk(tree.root + "/petit disque", diskSize);
  SMALL_FILE_SYSTEM_OR_SKIP(disk);
  tree.storageFolder = disk.folder();
  tree.settings("stockage=" + disk.folder() + "\n" + limits.toStdString());
  QVERIFY(tree.start());
  DicomFixture large = flatField("2.25.8001", true);
  large.columns = static_cast<unsigned>(columns);
  large.rows = static_cast<unsigned>(rows);
  Tool sent = tree.send(tree.image(large, "grand.dcm"), QStringLiteral("UNITE1"), {"-v"});
  // Refused with a status the sender reports, the association going on to its end.
  QVERIFY2(sent.output.contains(QStringLiteral("Received Store Response (Refused: OutOfResources)")), qPrintable(sent.output));
  QVERIFY2(!sent.output.contains(QStringLiteral("Abort"), Qt::CaseInsensitive), qPrintable(sent.output));
  QVERIFY(tree.journalSays("réception arrêtée, rien n'est conservé : "));
  QVERIFY2(tree.journal().find(reason.toStdString()) != std::string::npos, tree.journal().c_str());
  // Nothing of it is left, neither under its name nor half received.
  QCOMPARE(tree.filesNamed("2.25.8001"), std::vector<std::string>{});
  QCOMPARE(tree.filesNamed(".reception-"), std::vector<std::string>{});
  // The node goes on serving: the next image is stored and analysed.
  sent = tree.send(tree.image(flatField("2.25.8002", true), "bon.dcm"));
  QVERIFY2(sent.status == 0, qPrintable(sent.output));
  QVERIFY(tree.journalSays("verdict : Conforme"));
  QCOMPARE(tree.filesNamed("2.25.8002.dcm").size(), std::size_t(1));
  QCOMPARE(tree.stop(), 0);
}

void TestNode::unwrittenResultIsAnalysedAgain_data() {
  QTest::addColumn<bool>("sentByNetwork");
  QTest::addColumn<int>("files");
  // Room for the storage folder, the image's temporary file, its day's folder and its name there
  // (a link counts as a file on tmpfs), none for a result file.
  QTest::newRow("received") << true << 4;
  // A watched image: not even the day's folder of the results can be made.
  QTest::newRow("watched") << false << 1;
}

void TestNode::unwrittenResultIsAnalysedAgain() {
  QFETCH(bool, sentByNetwork);
  QFETCH(int, files);
  NodeTree tree;
  const SmallFileSystem disk(tree.root + "/petit disque", QStringLiteral("4m,nr_inodes=") + QString::number(files));
  SMALL_FILE_SYSTEM_OR_SKIP(disk);
  tree.storageFolder = disk.folder();
  tree.settings("stockage=" + disk.folder() + "\nespace_libre_min=0\nstabilite=1\n");
  const std::string shared = tree.root + "/partagé";
  fs::create_directories(shared);
  const QStringList arguments = {"--watch", QString::fromStdString(shared)};
  QVERIFY(tree.start(arguments));
  const DicomFixture image = flatField("2.25.9001", true);
  if (sentByNetwork) {
    const Tool sent = tree.send(tree.image(image, "bon.dcm"));
    QVERIFY2(sent.status == 0, qPrintable(sent.output));
  } else {
    image.write(shared + "/IMG0001");
  }
  QVERIFY(tree.journalSays("résultat non enregistré, l'image sera analysée de nouveau au prochain démarrage : "));
  QVERIFY(tree.journal().find("impossible d'écrire") != std::string::npos);
  QVERIFY2(tree.journal().find("verdict : ") == std::string::npos, tree.journal().c_str());
  QCOMPARE(tree.received().size(), std::size_t(0));
  QVERIFY(waitFor([&] { return !tree.alerts().empty(); }, 10000));
  QCOMPARE(tree.alerts().front().subject, std::string("Falvane : résultat non enregistré - 2.25.9001"));
  QCOMPARE(tree.stop(), 0);

  // Started again with room: analysed again, and its results written this time.
  QVERIFY(disk.remount(QStringLiteral("nr_inodes=1000")));
  QVERIFY(tree.start(arguments));
  QVERIFY(tree.journalSays("verdict : Conforme : 2.25.9001"));
  QCOMPARE(tree.stop(), 0);
  const std::vector<ReceptionEntry> entries = tree.received();
  QCOMPARE(entries.size(), std::size_t(1));
  QCOMPARE(entries[0].verdict, std::string("Conforme"));
  const std::string day = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
  QVERIFY(readText(disk.folder() + "/" + day + "/2.25.9001.csv").find("SN42") != std::string::npos);
  QVERIFY(fs::exists(disk.folder() + "/" + day + "/2.25.9001-reference.csv"));
}

void TestNode::resultTemporariesRemovedAtStart_data() {
  QTest::addColumn<QString>("file");  // below the storage folder
  QTest::addColumn<bool>("removed");
  QTest::newRow("export file") << "2026-12-01/.2.25.1.csv.Ab12Cd" << true;
  QTest::newRow("uniformity") << "2026-12-01/.2.25.1-homogeneite.csv.x9Y8z7" << true;
  QTest::newRow("reference") << "2026-12-02/.2.25.1-reference.csv.QQQQQQ" << true;
  QTest::newRow("no valid UID") << "2026-12-01/.refus.csv.Ab12Cd" << true;
  QTest::newRow("result itself") << "2026-12-01/2.25.1.csv" << false;
  QTest::newRow("not a result") << "2026-12-01/.2.25.1.png.Ab12Cd" << false;
  QTest::newRow("not a UID") << "2026-12-01/.notes.csv.Ab12Cd" << false;
  QTest::newRow("five characters") << "2026-12-01/.2.25.1.csv.Ab12C" << false;
  QTest::newRow("not csv") << "2026-12-01/.2.25.1.txt.Ab12Cd" << false;
  QTest::newRow("in refuses") << "refuses/.2.25.1.csv.Ab12Cd" << false;
  QTest::newRow("storage folder itself") << ".2.25.1.csv.Ab12Cd" << false;
}

void TestNode::resultTemporariesRemovedAtStart() {
  QFETCH(QString, file);
  QFETCH(bool, removed);
  NodeTree tree;
  tree.settings("");
  const std::string path = tree.storage() + "/" + file.toStdString();
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << "ROI,moyenne\n1,10";
  QVERIFY(tree.start());
  QCOMPARE(tree.stop(), 0);
  QCOMPARE(!fs::exists(path), removed);
  QCOMPARE(tree.journal().find("1 fichier(s) de résultat inachevé(s) supprimé(s)") != std::string::npos, removed);
}

// Every file below `folder`, but those of the folders left out.
std::set<std::string> filesBelow(const std::string& folder, const std::vector<std::string>& leftOut) {
  std::set<std::string> files;
  for (fs::recursive_directory_iterator entry(folder), end; entry != end; ++entry) {
    const std::string path = entry->path().string();
    if (std::any_of(leftOut.begin(), leftOut.end(), [&](const std::string& out) { return path.rfind(out, 0) == 0; }))
      entry.disable_recursion_pending();
    else if (entry->is_regular_file())
      files.insert(path);
  }
  return files;
}

void TestNode::invalidInstanceUidsSentAreRefused_data() {
  QTest::addColumn<QString>("uid");
  QTest::newRow("path separators") << "1.2/3.4";
  QTest::newRow("parent folder") << "../../../../x";
  QTest::newRow("dot dot in it") << "1.2/../../3";
  // storescu announces the first 64 characters, a valid UID, and sends the file with all 65:
  // the UID announced is not the file's.
  QTest::newRow("65 characters") << QString("1.") + QString(63, '9');
  QTest::newRow("empty") << "";
}

void TestNode::invalidInstanceUidsSentAreRefused() {
  QFETCH(QString, uid);
  NodeTree tree;
  tree.settings("");
  QVERIFY(tree.start());
  const std::string image = tree.image(flatField(uid.toStdString(), true), "invalide.dcm");
  const std::vector<std::string> leftOut = {tree.storage() + "/", tree.root + "/état/", tree.root + "/images/",
                                            tree.historyFile()};
  const std::set<std::string> before = filesBelow(tree.root, leftOut);
  const Tool sent = tree.send(image, QStringLiteral("UNITE1"), {"-v"});
  // Refused with a status the sender reports; an empty UID is not even sent.
  QVERIFY2(uid.isEmpty() ? sent.status != 0
                         : sent.output.contains(QStringLiteral("Received Store Response (Error: CannotUnderstand)")),
           qPrintable(sent.output));
  QCOMPARE(tree.stop(), 0);
  // Nothing new outside the storage folder, nothing analysed in it.
  QCOMPARE(filesBelow(tree.root, leftOut), before);
  QCOMPARE(tree.filesNamed(".csv"), std::vector<std::string>{});
  QCOMPARE(tree.journal().find("verdict : "), std::string::npos);
  QCOMPARE(tree.received().size(), std::size_t(0));
  HistoryDatabase history;
  QVERIFY(history.open(tree.historyFile()));
  QCOMPARE(history.records().size(), std::size_t(0));
}

void TestNode::watchedFolderTakesCompleteFilesOnce() {
  NodeTree tree;
  tree.settings("stabilite=1\n");
  const std::string shared = tree.root + "/partagé";
  fs::create_directories(shared);
  QVERIFY(tree.start({"--watch", QString::fromStdString(shared)}));
  // Written outside the watched folder, as the node must see only the copy that grows slowly.
  const std::string whole = tree.root + "/images/entier.dcm";
  flatField("2.25.7001", true).write(whole);
  const std::string bytes = readText(whole);
  // Written in four pieces, each pause longer than the stable time: the file is open all along.
  const std::string target = shared + "/IMG0001";
  {
    std::ofstream out(target, std::ios::binary);
    // Adding 1 rounds the piece up so that four are enough: 1002 bytes make pieces of 251, 251,
    // 251 and 249, while 250 would leave a fifth.
    const std::size_t piece = bytes.size() / 4 + 1;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      out.write(bytes.data() + at, static_cast<std::streamsize>(std::min(piece, bytes.size() - at)));
      // Without this the bytes could stay in the stream's buffer, and the node would not see the
      // file grow.
      out.flush();
      // Longer than the second of stabilite: a node that judged by an unchanged size alone would
      // take the file during this pause.
      QTest::qWait(1600);
    }
  }
  QVERIFY(tree.journalSays("verdict : Conforme"));
  // Time for a second, wrong entry to appear before the count.
  QTest::qWait(2500);
  std::vector<ReceptionEntry> entries = tree.received();
  QCOMPARE(entries.size(), std::size_t(1));
  // The path is that of the watched folder: the file is recorded where it was found.
  QCOMPARE(entries[0].path, target);
  QCOMPARE(entries[0].verdict, std::string("Conforme"));
  // A file taken too early would have been refused for its missing pixels, so this shows that none
  // of the pauses misled the node.
  QVERIFY(tree.journal().find("image refusée") == std::string::npos);
  // Started again, the node does not take it a second time.
  QCOMPARE(tree.stop(), 0);
  QVERIFY(tree.start({"--watch", QString::fromStdString(shared)}));
  QTest::qWait(3000);
  QCOMPARE(tree.received().size(), std::size_t(1));
}

QTEST_GUILESS_MAIN(TestNode)
void TestNode::tomosynthesisObjectsTakenWhenAdmitted_data() {
  QTest::addColumn<QString>("sopClass");
  QTest::addColumn<QString>("transferSyntax");
  QTest::addColumn<bool>("admitted");  // [admission] tomosynthese
  const QString planes = QStringLiteral("1.2.840.10008.5.1.4.1.1.13.1.3");
  const QString projections = QStringLiteral("1.2.840.10008.5.1.4.1.1.13.1.5");
  const QString explicitLittle = QStringLiteral("1.2.840.10008.1.2.1");
  QTest::newRow("planes") << planes << explicitLittle << true;
  QTest::newRow("planes, big endian") << planes << QStringLiteral("1.2.840.10008.1.2.2") << true;
  QTest::newRow("projections for processing") << projections << explicitLittle << true;
  QTest::newRow("planes, tomosynthese=non") << planes << explicitLittle << false;
  QTest::newRow("projections, tomosynthese=non") << projections << explicitLittle << false;
}

void TestNode::tomosynthesisObjectsTakenWhenAdmitted() {
  // A DBT unit's volume sent with DCMTK's storescu, its class alone proposed (-R): accepted at
  // association in the transfer syntaxes of the 2D images, received whole into the storage (a
  // file of 60 planes of 640 x 480 samples, 37 MB); with tomosynthese=non refused image by image
  // with the status the sender reports, nothing kept.
  QFETCH(QString, sopClass);
  QFETCH(QString, transferSyntax);
  QFETCH(bool, admitted);
  NodeTree tree;
  tree.settings("", std::string(), admitted ? "[admission]\ntomosynthese=oui\n" : "[admission]\ntomosynthese=non\n");
  QVERIFY(tree.start());
  SyntheticVolume volume;
  volume.sopClass = sopClass.toStdString();
  volume.transferSyntax = transferSyntax.toStdString();
  volume.projections = sopClass.endsWith(QLatin1String("13.1.5"));
  volume.columns = 640;
  volume.rows = 480;
  for (int plane = 0; plane < 60; ++plane)
    volume.positions.push_back(volume.projections ? -25.0 + 50.0 * plane / 59.0 : 0.5 + plane);
  volume.pixel = [](double position, unsigned x, unsigned y) { return 1000.0 + position + (x + y) % 2 * 20.0; };
  volume.set(0x0008, 0x0018, "2.25.9001").set(0x0008, 0x0070, "Acme").set(0x0008, 0x1090, "Tomo 5")
      .set(0x0018, 0x1000, "DBT-1").set(0x0018, 0x700A, "DET-T").set(0x0008, 0x0022, "20270301")
      .set(0x0008, 0x0032, "093000").set(0x0008, 0x0060, "MG");
  const std::string path = tree.root + "/images/volume.dcm";
  volume.write(path);
  QVERIFY(fs::file_size(path) > 60u * 640u * 480u * 2u);
  // What the node makes and removes in its storage while it receives.
  const int watcher = ::inotify_init1(IN_NONBLOCK);
  QVERIFY(watcher >= 0 && ::inotify_add_watch(watcher, tree.storage().c_str(), IN_CREATE | IN_DELETE) >= 0);
  const Tool sent = tree.send(path, QStringLiteral("UNITE1"), {QStringLiteral("-R"), QStringLiteral("-v")});
  if (!admitted) {
    QVERIFY2(sent.status != 0 && sent.output.contains(QStringLiteral("Received Store Response (Refused: SOPClassNotSupported)")),
             qPrintable(sent.output));
    QVERIFY(tree.journalSays("association acceptée de UNITE1"));
    QVERIFY(tree.journalSays("([admission] tomosynthese=non)"));
    QCOMPARE(tree.filesNamed("2.25.9001"), std::vector<std::string>{});
    // Received into a temporary file of the storage, like an image kept, and deleted before the
    // answer: the volume never sat in the node's memory, and nothing is left of it.
    std::vector<std::string> created, deleted;
    alignas(inotify_event) char events[8192];
    for (ssize_t got; (got = ::read(watcher, events, sizeof events)) > 0;)
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->len > 0)
          ((event->mask & IN_CREATE) ? created : deleted).push_back(event->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    ::close(watcher);
    QCOMPARE(created.size(), std::size_t(1));
    QVERIFY2(created.front().rfind(".reception-", 0) == 0, created.front().c_str());
    QCOMPARE(deleted, created);
    QCOMPARE(tree.filesNamed(".reception-"), std::vector<std::string>{});
    QCOMPARE(tree.stop(), 0);
    return;
  }
  ::close(watcher);
  QVERIFY2(sent.status == 0, qPrintable(sent.output.split('\n').filter(QRegularExpression("^[EWF]:|Response")).join('\n')));
  QVERIFY(tree.journalSays("image reçue : 2.25.9001 de UNITE1"));
  QCOMPARE(tree.stop(), 0);
  // Stored as it was sent, under its UID, with the 2D images' names (whatever the analysis
  // makes of it afterwards, beside it).
  std::vector<std::string> stored;
  for (const std::string& file : tree.filesNamed("2.25.9001"))
    if (fs::path(file).filename() == "2.25.9001.dcm")
      stored.push_back(file);
  QCOMPARE(stored.size(), std::size_t(1));
  DicomFile received(stored.front());
  QCOMPARE(received.getTrimmed(HeaderField::SopClassUid), sopClass.toStdString());
  QVERIFY(received.getFrameGeometry());
  QCOMPARE(received.getFrameGeometry()->frameCount, 60);
}

void TestNode::dbtUnitMissesItsTomosynthesisWeekOnce() {
  // A DBT unit whose planes the node has recorded: a week with its 2D test only has its
  // tomosynthesis test alerted, once, by its own mail; a week with neither has both.
  SmtpTestServer relay;
  QVERIFY(relay.listen());
  NodeTree tree;
  tree.clockFile = tree.root + "/horloge";
  tree.settings("nom=NOEUD-A", smtpSettings(relay.port()) + "verification=0.2\n");
  const QDate monday = mondayOf(QDate::currentDate().addDays(14));
  {
    HistoryDatabase history;
    QVERIFY2(history.open(tree.historyFile()), history.error().c_str());
    const auto record = [&](const std::string& uid, const QDate& day, const std::string& test) {
      ImageRecord image;
      image.sopInstanceUid = uid;
      image.institution = "Centre Hélène-Boucher";
      image.manufacturer = "Acme";
      image.model = "Tomo 5";
      image.serialNumber = "DBT-1";
      image.detectorId = "DET-T";
      image.acquired = day.toString(Qt::ISODate).toStdString() + "T09:00:00";
      image.sizeClass = "24x30";
      image.test = test;
      image.plane = test.empty() ? -1 : 20;
      image.planeHeightMm = test.empty() ? 0.0 : 30.5;
      image.circles = {{1, 1000.0, 20.0, 50.0}};
      image.uniformity = ImageRecord::Uniformity{1000.0, 50.0, 2.0, 3.0, 0, "Conforme", "", "", "", "", 1, {}};
      image.receivedBy = "NOEUD-A";
      return history.record(image);
    };
    // The first week both tests, the second the 2D test only, the third nothing.
    QVERIFY(record("2.25.9101", monday.addDays(1), std::string()));
    QVERIFY(record("2.25.9102", monday.addDays(1), kTomosynthesisTest));
    QVERIFY(record("2.25.9103", monday.addDays(8), std::string()));
  }
  setClock(tree.clockFile, monday.addDays(14), QTime(0, 5));
  QVERIFY(tree.start());
  QVERIFY(tree.checked(monday.addDays(14)));
  QVERIFY(waitFor([&] { return relay.messages().size() == 1 && tree.allSent(); }, 30000));
  const SmtpTestServer::Message mail = relay.messages()[0];
  QCOMPARE(mail.subject(), QStringLiteral("Falvane : contrôle hebdomadaire de tomosynthèse manquant - Centre Hélène-Boucher, "
                                          "Acme Tomo 5, n° de série DBT-1, plaque ou détecteur DET-T"));
  QVERIFY2(mail.body().split('\n').contains(QString::fromStdString(
               "Contrôle hebdomadaire de tomosynthèse manquant : semaine du " + frenchDay(monday.addDays(7)) + " au " +
               frenchDay(monday.addDays(13)))),
           qPrintable(mail.body()));
  // The third week over, after a restart: one mail for each test, the second week's never again.
  QCOMPARE(tree.stop(), 0);
  setClock(tree.clockFile, monday.addDays(21), QTime(0, 5));
  QVERIFY(tree.start());
  QVERIFY(tree.checked(monday.addDays(21)));
  QVERIFY(waitFor([&] { return relay.messages().size() == 3 && tree.allSent(); }, 30000));
  QCOMPARE(tree.stop(), 0);
  QStringList subjects;
  for (const SmtpTestServer::Message& message : relay.messages())
    subjects << message.subject().section(QStringLiteral(" - "), 0, 0);
  QCOMPARE(subjects, (QStringList{"Falvane : contrôle hebdomadaire de tomosynthèse manquant",
                                  "Falvane : contrôle hebdomadaire manquant",
                                  "Falvane : contrôle hebdomadaire de tomosynthèse manquant"}));
  QVERIFY(relay.messages()[1].body().contains(
      QString::fromStdString("semaine du " + frenchDay(monday.addDays(14)) + " au " + frenchDay(monday.addDays(20)))));
  HistoryDatabase history;
  QVERIFY(history.open(tree.historyFile()));
  bool first = true;
  const UnitEntry unit = history.units().front();
  QVERIFY(history.claimAlert(missedPeriodKey(unit, {monday.addDays(7), monday.addDays(13)}, kTomosynthesisTest),
                             "manquant", unit.id, "s", "test", first));
  QVERIFY(!first);  // claimed by the node already
  QCOMPARE(count(tree.journal(), "contrôle de tomosynthèse manquant signalé : "), std::size_t(2));
}

#include "test_node.moc"
