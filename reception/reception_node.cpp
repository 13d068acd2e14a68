/*
 * Runs the whole life of the node in one call: reads the settings, prepares the storage, then
 * takes images from the DICOM listener and the watched folders until a stop is asked. Three
 * threads share the work: the caller's polls the folders and the time, a second serves the DICOM
 * associations, and the queue's runs the analyses, the missed period checks and the dashboard. The
 * first two hand work over only by posting tasks, so the analyser, its history and the sets of
 * known keys are used without a lock. Shutdown follows the flow: listener, then queue, then
 * outbox.
 */
#include "reception_node.h"

#include "alert.h"
#include "alert_outbox.h"
#include "app_version.h"
#include "arrival_analysis.h"
#include "department_page.h"
#include "falvane_error.h"
#include "dicom_listener.h"
#include "history_database.h"
#include "history_settings.h"
#include "missed_periods.h"
#include "node_clock.h"
#include "node_journal.h"
#include "node_state.h"
#include "reception_list.h"
#include "reception_settings.h"
#include "received_storage.h"
#include "report_settings.h"
#include "roi_folder.h"
#include "roi_placement.h"
#include "task_queue.h"
#include "tomosynthesis_settings.h"
#include "uniformity_settings.h"
#include "watched_folders.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Real time in seconds since the epoch, for the stability of watched files and the spacing of
// checks. The day on which periods are judged comes from NodeClock instead.
double secondsNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// The journal is held by reference and must outlive the node.
ReceptionNode::ReceptionNode(NodeOptions nodeOptions, NodeJournal& nodeJournal)
    : options(std::move(nodeOptions)), journal(nodeJournal) {}

void ReceptionNode::stop() {
  {
    // The flag changes under the mutex run() waits with. Otherwise a change falling between
    // run()'s test and its sleep would miss the notification and be noticed only at the 250 ms
    // timeout. A stop asked before run() reaches its loop is not lost: the first wait tests the
    // flag before sleeping.
    const std::lock_guard<std::mutex> lock(guard);
    stopping = true;
  }
  wake.notify_all();
}

int ReceptionNode::run() {
  // Every reader below is given this same file and the same list of problems, written to the
  // journal once all have run. A problem does not stop the node by itself; only a refused stockage
  // does, further down.
  const std::string settingsFile = options.settingsFile.empty() ? uniformitySettingsPath() : options.settingsFile;
  std::vector<std::string> problems;
  const NodeSettings settings = readNodeSettings(settingsFile, problems);
  const HistorySettings historySettings = readHistorySettings(settingsFile, problems);
  ArrivalSettings arrival;
  arrival.examination.uniformity = readUniformitySettings(settingsFile, problems);
  arrival.examination.admission = readAdmissionSettings(settingsFile, problems);
  arrival.examination.tomosynthesis = readTomosynthesisSettings(settingsFile, problems);
  arrival.historyFile = historySettings.database.empty() ? HistoryDatabase::defaultPath() : historySettings.database;
  arrival.criteria = historySettings.criteria;
  const std::string nodeName = settings.reception.nodeName;
  arrival.receivedBy = nodeName;
  const NodeClock clock(options.clockFile);
  const ReportSettings reportSettings = readReportSettings(settingsFile, problems);
  for (const std::string& problem : problems)
    journal.write("réglage ignoré : " + problem);

  std::string roiFolder = options.roiFolder.empty() ? findRoiFolder() : options.roiFolder;
  if (!roiFolder.empty() && roiFolder.back() != '/')
    roiFolder += '/';
  arrival.examination.rois = roiSetIn(roiFolder, options.option);

  // A refused folder is not replaced by the default one: images would go where no one looks.
  if (settings.reception.storageRefused) {
    journal.write("réglage [reception] stockage refusé (un chemin absolu est attendu) : le nœud ne démarre pas");
    return 1;
  }
  ReceivedStorage storage(storageFolder(settings.reception));
  std::string reason;
  // Both refusals of the storage return before the outbox, the queue and the listener exist, so
  // there is nothing to stop or join.
  if (!storage.prepare(reason)) {
    journal.write("impossible de créer le dossier de stockage : " + reason);
    return 1;
  }
  // Cleared before the listener opens: later, a temporary file could belong to a reception in
  // progress.
  if (const int removed = storage.removeTemporaries())
    journal.write(std::to_string(removed) + " réception(s) inachevée(s) supprimée(s) : l'envoyeur a été averti de l'échec");
  if (const int removed = storage.removeResultTemporaries())
    journal.write(std::to_string(removed) + " fichier(s) de résultat inachevé(s) supprimé(s) : leur analyse a été interrompue");

  const std::string stateFolder = nodeStateFolder();
  std::error_code error;
  fs::create_directories(stateFolder, error);
  NodeState state{false, true, settings.reception.aeTitle, settings.reception.port, static_cast<long>(::getpid()),
                  journalDate()};
  std::vector<std::string> watchedFolders = settings.reception.watchedFolders;
  watchedFolders.insert(watchedFolders.end(), options.watchedFolders.begin(), options.watchedFolders.end());
  // False both for port 0, which is a choice, and for a refused port or address, which is an
  // error. The journal tells the two apart further down.
  const bool listens = settings.reception.port > 0 && !settings.reception.networkRefused;
  journal.write(std::string("démarrage de falvane-node ") + kAppVersion + " : titre AE " + settings.reception.aeTitle +
                (listens ? ", port " + std::to_string(settings.reception.port) : std::string(", sans écoute DICOM")) +
                ", stockage " + storage.root() + ", historique " +
                shownLocation(arrival.historyFile) + ", ROIs " + shownRoiFolder(roiFolder) + ", nom du nœud " + nodeName +
                (clock.file().empty() ? std::string() : ", horloge " + clock.file()));

  if (!reportSettings.dashboardFolder.empty())
    journal.write("tableau de bord du service : " + reportSettings.dashboardFolder + "/" + kDashboardFileName);

  AlertOutbox outbox(AlertOutbox::defaultFolder(), settings.alerts, journal);
  outbox.start();
  const ReceptionList received((fs::path(stateFolder) / "recus.tsv").string());
  RememberedKeys seen((fs::path(stateFolder) / "dossiers-vus.txt").string());

  // Everything that touches the history runs on the queue's one thread, in order.
  TaskQueue queue;
  std::unique_ptr<ArrivalAnalyser> analyser;
  // This is the first task posted, so it has run before any other task looks at the analyser;
  // handle() relies on that and uses the pointer without a test. An unusable history is said here
  // and does not keep images from being analysed.
  queue.post([&] {
    analyser = std::make_unique<ArrivalAnalyser>(arrival);
    if (!analyser->historyProblem().empty())
      journal.write("historique inutilisable, les images ne sont pas enregistrées : " + analyser->historyProblem());
  });
  // The alerts raised in this run without the history's word: raised once, not at every check.
  std::set<std::string> raisedUnclaimed;
  // Each alert is claimed in the department's history before it is raised, so that of the nodes
  // sharing it one alone raises it; when the history cannot say, the alert is raised anyway
  // (twice is better than never). True when this node raised it.
  const auto raiseOnce = [&](const Alert& alert, const std::string& key, const std::string& kind, long long unitId) {
    HistoryDatabase* history = analyser ? analyser->history() : nullptr;
    bool first = false;
    // Two answers come back: the return value says whether the history could decide, `first`
    // whether this claim came before any other. Decided but not first means the alert was already
    // claimed, so nothing is sent.
    if (history && history->claimAlert(key, kind, unitId, alert.subject, nodeName, first)) {
      if (first)
        outbox.raise(alert);
      return first;
    }
    // With the history out of reach, a key is raised at the first check and turned away at the
    // second, as it is already in the set. The set lives in memory only and is not copied to the
    // history, so the same alert can go out again after a restart or once the history answers.
    if (!raisedUnclaimed.insert(key).second)
      return false;
    journal.write("alerte non notée dans l'historique (" + (history ? history->error() : analyser->historyProblem()) +
                  ") : elle part sans savoir si un autre nœud l'a envoyée");
    outbox.raise(alert);
    return true;
  };
  // The department's status page, rewritten after each image and each check; a failure is said
  // once until the page can be written again.
  bool dashboardFailed = false;
  const auto rewriteDashboard = [&] {
    HistoryDatabase* history = analyser ? analyser->history() : nullptr;
    if (reportSettings.dashboardFolder.empty() || !history)
      return;
    std::string problem;
    DashboardRequest request;
    request.folder = reportSettings.dashboardFolder;
    // The clock's problem is dropped here, since missedCheck() is the one that writes it to the
    // journal.
    request.writtenAt = clock.now(problem);
    request.today = localDay(request.writtenAt);
    request.criteria = arrival.criteria;
    request.lastReport = reportSettings.lastReport;
    request.version = kAppVersion;
    try {
      writeDashboard(*history, request);
      if (dashboardFailed)
        journal.write("tableau de bord de nouveau écrit : " + request.folder);
      dashboardFailed = false;
    } catch (const FalvaneError& unwritten) {
      // Two failures, a success and a failure give three lines in the journal: not written,
      // written again, not written. The second failure is silent because the flag is already set.
      if (!dashboardFailed)
        journal.write(std::string("tableau de bord non écrit : ") + unwritten.what());
      dashboardFailed = true;
    }
  };
  // Sets apart the refused images that have no UID: the process number separates runs and this
  // count separates images within one run.
  unsigned refusedCount = 0;
  // An image whose result files could not all be written is not taken: it stays where it is, out
  // of the list of images received, so that the next start analyses it again.
  const auto resultNotRecorded = [&](const std::string& path, const Arrival& result) {
    std::string failures;
    for (const std::string& failure : result.outputFailures)
      failures += (failures.empty() ? "" : " ; ") + failure;
    journal.write("résultat non enregistré, l'image sera analysée de nouveau au prochain démarrage : " + path + " : " +
                  failures);
    // Goes straight to the outbox, without a claim in the history, so each failed attempt raises
    // its own alert.
    outbox.raise(unrecordedResultAlert(path, result.uid, result.outputFailures));
  };
  // `ours`: a file in the storage, moved to refuses/ when refused; a watched file is copied there.
  // False when the image is to be analysed again.
  const auto handle = [&](const std::string& path, const std::string& expectedUid, const std::string& source, bool ours) {
    // The day's folder is asked for at each image, so a node that runs past midnight does not keep
    // the folder of the day it started.
    const Arrival result = analyser->analyse(path, expectedUid, (fs::path(storage.root()) / todayFolderName()).string());
    // Leaving here skips the list of received images, and the false result keeps a watched file
    // out of `seen`. Those two omissions are what bring the image back at the next start.
    if (result.kind == Arrival::Kind::Recorded && !result.outputFailures.empty()) {
      resultNotRecorded(path, result);
      return false;
    }
    ReceptionEntry entry{journalDate(), source, result.uid, path, std::string(), std::string(), false};
    if (result.kind != Arrival::Kind::Recorded) {
      const std::string name = result.uid.empty() ? "refus-" + todayFolderName() + "-" + std::to_string(::getpid()) +
                                                        "-" + std::to_string(++refusedCount)
                                                  : result.uid;
      // The last argument asks for a copy instead of a move: a watched file belongs to whoever put
      // it there and must stay in place.
      const std::string kept = storage.refuse(path, name, result.reason, !ours);
      entry.verdict = result.kind == Arrival::Kind::Refused ? "Refusée" : "Échec";
      entry.detail = result.reason;
      // The list must name where the file now is. If it could not be kept in refuses/, it is still
      // at its first path, and listing that path prevents a new analysis at the next start.
      entry.path = kept.empty() ? path : kept;
      journal.write("image refusée : " + path + " : " + result.reason +
                    (kept.empty() ? " (impossible de la conserver dans refuses/)" : " ; conservée dans " + kept));
    } else if (!result.image) {
      entry.verdict = "Non enregistrée";
      entry.detail = result.historyFailure;
      journal.write("image mesurée mais non enregistrée dans l'historique : " + path + " : " + result.historyFailure);
    } else {
      const ImageRecord& image = *result.image;
      entry.verdict = image.uniformity ? image.uniformity->verdict : "Non analysée";
      std::string failures;
      for (const std::string& failure : result.failures)
        failures += (failures.empty() ? "" : " ; ") + failure;
      entry.detail = failures;
      journal.write("verdict : " + entry.verdict + (failures.empty() ? "" : ", " + failures) + " : " + image.sopInstanceUid +
                    " (" + image.institution + ", n° de série " + image.serialNumber + ", plaque ou détecteur " +
                    image.detectorId + ")");
      if (!result.failures.empty()) {
        HistoryDatabase* history = analyser->history();
        const std::optional<UnitEntry> unit = history ? history->unitOf(image) : std::nullopt;
        const Alert alert = failingImageAlert(image, result.failures);
        // An image whose unit is not found still raises its alert, with 0 as the unit's number.
        // entry.alert stays false when the alert had already been claimed.
        entry.alert = raiseOnce(alert, imageAlertKey(image.sopInstanceUid), "image", unit ? unit->id : 0);
        if (!entry.alert)
          journal.write("alerte déjà notée dans l'historique, par ce nœud ou un autre : " + oneLineValue(alert.subject));
      }
    }
    // Appended after the alert, on purpose for a crash in between: the image is then analysed
    // again at the next start, and its alert, if claimed in the history, is not sent twice.
    if (!received.append(entry))
      journal.write("impossible d'écrire la liste des images reçues " + received.path());
    if (result.image)
      rewriteDashboard();
    // True for refused and unrecorded images too: they are dealt with, and a watched one is not
    // taken again.
    return true;
  };

  // What a stop left stored and not analysed is analysed first.
  {
    // What is stored but absent from the list was never finished. The comparison is made before
    // the listener opens, so an image arriving now cannot be queued both here and by the listener.
    std::set<std::string> analysed;
    for (const ReceptionEntry& entry : received.read())
      analysed.insert(entry.path);
    for (const std::string& image : storage.storedImages())
      if (!analysed.count(image)) {
        journal.write("image reçue avant l'arrêt, analysée maintenant : " + image);
        // The path is captured by value because the loop's variable is gone when the task runs.
        // The expected UID is the file's name without its last extension: 1.2.3.dcm gives 1.2.3.
        queue.post([&handle, image] { handle(image, fs::path(image).stem().string(), "reprise", true); });
      }
  }

  std::unique_ptr<DicomListener> scp;
  std::thread listener;
  if (settings.reception.networkRefused)
    journal.write("aucune écoute DICOM : réglage [reception] port ou adresse refusé, le nœud n'écoute sur aucun port "
                  "plutôt que sur un port ou des adresses qui n'ont pas été demandés ; seuls les dossiers surveillés sont lus");
  else if (settings.reception.port == 0)
    journal.write("aucune écoute DICOM (port=0) : seuls les dossiers surveillés sont lus");
  if (listens) {
    scp = std::make_unique<DicomListener>(settings.reception, arrival.examination.admission, storage, journal,
                                       [&](const std::string& path, const std::string& uid, const std::string& caller) {
                                         // The callback only posts, with its own copies of the
                                         // three texts, so the association does not wait for the
                                         // analysis.
                                         queue.post([&handle, path, uid, caller] { handle(path, uid, "réseau " + caller, true); });
                                       });
    // Opened on this thread, before the serving thread exists, so that a port already taken ends
    // run() with 1. Leftover images may already be queued and their tasks refer to locals of
    // run(), hence finish() before returning.
    if (!scp->open(reason)) {
      journal.write("impossible d'écouter : " + reason);
      queue.finish();
      outbox.stop();
      state.running = false;
      writeNodeState(stateFolder, state);
      return 1;
    }
    state.listening = true;
    journal.write("écoute sur le port " + std::to_string(settings.reception.port) + ", " +
                  (settings.reception.address.empty() ? "toutes les adresses" : "adresse " + settings.reception.address) +
                  " (titre AE " + settings.reception.aeTitle + ")");
    listener = std::thread([&] { scp->serve(); });
  }
  // Written only now, once it is known whether the node listens.
  writeNodeState(stateFolder, state);

  WatchedFolders watch(watchedFolders, settings.reception.stableSeconds);
  for (const std::string& folder : watchedFolders)
    journal.write("dossier surveillé : " + folder);
  // The missed periods of the units this node answers for, on the clock's day. Said in the journal
  // on the first check and on each new day, so that one can tell it looks.
  QDate lastCheckedDay;
  std::string clockProblem;
  const auto missedCheck = [&] {
    HistoryDatabase* history = analyser ? analyser->history() : nullptr;
    if (!history)
      return;
    std::string problem;
    const QDate today = localDay(clock.now(problem));
    // A clock problem is written when it appears or changes, not at each check. When it goes away
    // the remembered text becomes empty, so the same problem coming back is written again.
    if (problem != clockProblem && !problem.empty())
      journal.write(problem);
    clockProblem = problem;
    // An error left by an earlier task would otherwise be taken for a failure of this check.
    history->clearError();
    const std::vector<UnitEntry> units = history->units();
    int followed = 0;
    for (const UnitEntry& unit : units) {
      if (!unit.inService || !unit.answersFor(nodeName))
        continue;
      ++followed;
      const std::vector<ServiceGap> gaps = outOfServiceGaps(history->unitChanges(unit.id));
      // Each test due has its own periods: a week with only one of them has the other missed.
      for (const std::string& test : unit.testsDue()) {
        const std::vector<QDate> judged = daysOf(history->judgedDays(unit.id, test));
        // A read that failed would show every period as missed.
        if (!history->error().empty())
          break;
        // A period still missed can come back at every check; its key lets raiseOnce() turn it
        // away after the first time.
        for (const DuePeriod& period : periodsToAlert(unit, judged, gaps, today, nodeName, test)) {
          const Alert alert = missedPeriodAlert(unit, period, test);
          if (raiseOnce(alert, missedPeriodKey(unit, period, test), "manquant", unit.id))
            journal.write("contrôle " + (test.empty() ? std::string() : "de " + test + " ") +
                          "manquant signalé : " + duePeriodText(period, unit.periodicity) + ", " +
                          oneLineValue(unit.site) + ", n° de série " + oneLineValue(unit.serialNumber) +
                          ", plaque ou détecteur " + oneLineValue(unit.detectorId));
        }
      }
      if (!history->error().empty())
        break;
    }
    // Leaving here keeps lastCheckedDay as it was, so the next check that succeeds on a new day
    // still writes its line. The dashboard is not rewritten from a history that could not be read.
    if (!history->error().empty()) {
      journal.write("contrôles périodiques non vérifiés, historique illisible : " + history->error());
      return;
    }
    rewriteDashboard();
    // lastCheckedDay starts as a null date, which differs from any real day: this is what makes
    // the first check write its line.
    if (today != lastCheckedDay)
      journal.write("contrôles périodiques vérifiés au " + today.toString(QStringLiteral("dd/MM/yyyy")).toStdString() +
                    " : " + std::to_string(followed) + " plaque(s) ou détecteur(s) suivi(s) par " + nodeName);
    lastCheckedDay = today;
  };
  // Zero makes the check due on the first pass. With checkSeconds at 3600, a check posted at
  // second 1000 puts the next one at 4600, give or take one turn of the loop.
  double nextCheck = 0.0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(guard);
      // The wait is also the pace of the loop: folders are scanned about four times a second. The
      // lock is released before the scan, so stop() does not wait for it.
      if (wake.wait_for(lock, std::chrono::milliseconds(250), [this] { return stopping.load(); }))
        break;
    }
    const double now = secondsNow();
    for (const std::string& path : watch.scan(now)) {
      std::string folder;
      // rfind() at position 0 tests whether the path begins with the folder. When one watched
      // folder lies inside another, the last one listed that matches is kept; it only serves to
      // name the source.
      for (const std::string& watched : watchedFolders)
        if (path.rfind(watched, 0) == 0)
          folder = watched;
      // The key is looked up inside the task because `seen` belongs to the queue's thread. It is
      // added after handle() and only when the image was dealt with, so an interrupted analysis
      // leaves the file to be taken again.
      queue.post([&handle, &seen, path, folder] {
        const std::string key = watchedFileKey(path);
        if (seen.contains(key))
          return;
        if (handle(path, std::string(), "dossier " + folder, false))
          seen.add(key);
      });
    }
    if (now >= nextCheck) {
      queue.post(missedCheck);
      nextCheck = now + settings.alerts.checkSeconds;
    }
  }

  journal.write("arrêt demandé : fin de la réception en cours et des analyses en attente");
  if (scp) {
    // Once the thread is joined, no further image can be posted, which the last task below
    // requires: a handle() queued behind it would find no analyser.
    scp->stop();
    listener.join();
    state.listening = false;
    writeNodeState(stateFolder, state);
  }
  // The history's connection is closed on the thread that opened it.
  queue.post([&] { analyser.reset(); });
  queue.finish();
  // Stopped after the queue, because the tasks still waiting may raise alerts.
  outbox.stop();
  state.running = false;
  writeNodeState(stateFolder, state);
  journal.write("falvane-node arrêté");
  return 0;
}
