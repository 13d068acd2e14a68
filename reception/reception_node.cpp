/*
 * Runs the node from start to stop. Settings and storage are made ready first, then images come in
 * three ways: those left from an earlier run, those from the network and those found in watched
 * folders. Each becomes a task on one queue, where handle() analyses it, files it if refused,
 * raises an alert if it fails and adds a line to the list. The main loop itself only scans folders
 * and posts the search for missing checks. Ending follows the flow of the work: receiver, queue,
 * then alerts, because each one feeds the next.
 */
#include "reception_node.h"

#include "alert.h"
#include "alert_outbox.h"
#include "app_version.h"
#include "arrival_analysis.h"
#include "history_database.h"
#include "history_settings.h"
#include "node_journal.h"
#include "node_state.h"
#include "reception_list.h"
#include "reception_settings.h"
#include "received_storage.h"
#include "roi_folder.h"
#include "roi_placement.h"
#include "storage_scp.h"
#include "task_queue.h"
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

double secondsNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

ReceptionNode::ReceptionNode(NodeOptions nodeOptions, NodeJournal& nodeJournal)
    : options(std::move(nodeOptions)), journal(nodeJournal) {}

void ReceptionNode::stop() {
  {
    // Setting the flag under the lock closes the gap between the test in run() and its sleep;
    // otherwise the notification could fall there and the stop would wait for the next 250 ms
    // turn.
    const std::lock_guard<std::mutex> lock(guard);
    stopping = true;
  }
  wake.notify_all();
}

int ReceptionNode::run() {
  const std::string settingsFile = options.settingsFile.empty() ? uniformitySettingsPath() : options.settingsFile;
  std::vector<std::string> problems;
  const NodeSettings settings = readNodeSettings(settingsFile, problems);
  const HistorySettings historySettings = readHistorySettings(settingsFile, problems);
  ArrivalSettings arrival;
  arrival.examination.uniformity = readUniformitySettings(settingsFile, problems);
  arrival.historyFile = historySettings.database.empty() ? HistoryDatabase::defaultPath() : historySettings.database;
  arrival.criteria = historySettings.criteria;
  for (const std::string& problem : problems)
    journal.write("réglage ignoré : " + problem);

  std::string roiFolder = options.roiFolder.empty() ? findRoiFolder() : options.roiFolder;
  if (!roiFolder.empty() && roiFolder.back() != '/')
    roiFolder += '/';
  arrival.examination.rois = roiSetIn(roiFolder, options.option);

  ReceivedStorage storage(storageFolder(settings.reception));
  std::string reason;
  if (!storage.prepare(reason)) {
    journal.write("impossible de créer le dossier de stockage : " + reason);
    return 1;
  }
  if (const int removed = storage.removeTemporaries())
    journal.write(std::to_string(removed) + " réception(s) inachevée(s) supprimée(s) : l'envoyeur a été averti de l'échec");

  const std::string stateFolder = nodeStateFolder();
  std::error_code error;
  fs::create_directories(stateFolder, error);
  NodeState state{false, true, settings.reception.aeTitle, settings.reception.port, static_cast<long>(::getpid()),
                  journalDate()};
  std::vector<std::string> watchedFolders = settings.reception.watchedFolders;
  watchedFolders.insert(watchedFolders.end(), options.watchedFolders.begin(), options.watchedFolders.end());
  journal.write(std::string("démarrage de falvane-node ") + kAppVersion + " : titre AE " + settings.reception.aeTitle +
                ", port " + std::to_string(settings.reception.port) + ", stockage " + storage.root() + ", historique " +
                arrival.historyFile + ", ROIs " + shownRoiFolder(roiFolder));

  AlertOutbox outbox(AlertOutbox::defaultFolder(), settings.alerts, journal);
  outbox.start();
  const ReceptionList received((fs::path(stateFolder) / "recus.tsv").string());
  // This and `told` are used only inside tasks of the queue, one at a time, so they need no lock.
  RememberedKeys seen((fs::path(stateFolder) / "dossiers-vus.txt").string());
  RememberedKeys told((fs::path(stateFolder) / "controles-manquants.txt").string());

  // Everything that touches the history runs on the queue's one thread, in order.
  TaskQueue queue;
  std::unique_ptr<ArrivalAnalyser> analyser;
  // Posted before the other tasks, so that handle() finds `analyser` filled without testing it.
  queue.post([&] {
    analyser = std::make_unique<ArrivalAnalyser>(arrival);
    if (!analyser->historyProblem().empty())
      journal.write("historique inutilisable, les images ne sont pas enregistrées : " + analyser->historyProblem());
  });
  unsigned refusedCount = 0;
  // `ours`: a file in the storage, moved to refuses/ when refused; a watched file is copied there.
  const auto handle = [&](const std::string& path, const std::string& expectedUid, const std::string& source, bool ours) {
    // Three outcomes follow: a kind other than Recorded sends the file to refuses/; Recorded
    // without `image` means measured but absent from the history; with `image`, the verdict is
    // taken from it and failures raise an alert.
    const Arrival result = analyser->analyse(path, expectedUid, (fs::path(storage.root()) / todayFolderName()).string());
    ReceptionEntry entry{journalDate(), source, result.uid, path, std::string(), std::string(), false};
    if (result.kind != Arrival::Kind::Recorded) {
      // Without a UID the name is built from the day, the pid and a count, such as
      // refus-2026-12-01-4321-1, so two such files of one run do not share it.
      const std::string name = result.uid.empty() ? "refus-" + todayFolderName() + "-" + std::to_string(::getpid()) +
                                                        "-" + std::to_string(++refusedCount)
                                                  : result.uid;
      const std::string kept = storage.refuse(path, name, result.reason, !ours);
      entry.verdict = result.kind == Arrival::Kind::Refused ? "Refusée" : "Échec";
      entry.detail = result.reason;
      // When the file could not be kept in refuses/, its own path is listed, so the next start
      // finds it there and does not analyse it again.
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
        outbox.raise(failingImageAlert(image, result.failures));
        entry.alert = true;
      }
    }
    // Written last: a stored image whose analysis was cut short has no line, and the next start
    // takes it up again.
    if (!received.append(entry))
      journal.write("impossible d'écrire la liste des images reçues " + received.path());
  };

  // What a stop left stored and not analysed is analysed first.
  {
    // Matching is by exact path, so an image counts as analysed only under the path written in its
    // line. The list is read and the folders walked before the first image task is posted, so no
    // line is being added meanwhile.
    std::set<std::string> analysed;
    for (const ReceptionEntry& entry : received.read())
      analysed.insert(entry.path);
    for (const std::string& image : storage.storedImages())
      if (!analysed.count(image)) {
        journal.write("image reçue avant l'arrêt, analysée maintenant : " + image);
        // `image` is copied because the loop variable is gone when the task runs, while `handle`
        // outlives the queue's work. The stem gives the UID back: 1.2.3.dcm yields 1.2.3.
        queue.post([&handle, image] { handle(image, fs::path(image).stem().string(), "reprise", true); });
      }
  }

  std::unique_ptr<StorageScp> scp;
  std::thread listener;
  if (settings.reception.port > 0) {
    scp = std::make_unique<StorageScp>(settings.reception, storage, journal,
                                       [&](const std::string& path, const std::string& uid, const std::string& caller) {
                                         queue.post([&handle, path, uid, caller] { handle(path, uid, "réseau " + caller, true); });
                                       });
    // Opened before the thread starts, so that a port already taken is known here and ends the
    // start with status 1. The queue and the outbox are in use by now and are ended first.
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
  writeNodeState(stateFolder, state);

  WatchedFolders watch(watchedFolders, settings.reception.stableSeconds);
  for (const std::string& folder : watchedFolders)
    journal.write("dossier surveillé : " + folder);
  const auto missingCheck = [&] {
    HistoryDatabase* history = analyser ? analyser->history() : nullptr;
    if (!history)
      return;
    for (const MissingCheck& check : missingChecks(history->records(), secondsNow(), settings.alerts.periodDays)) {
      // The key is added after the alert is raised: a stop between the two repeats an alert rather
      // than losing it. A key already in `told` is passed over on later rounds.
      const std::string key = missingCheckKey(check);
      if (told.contains(key))
        continue;
      journal.write("contrôle hebdomadaire manquant : n° de série " + check.serialNumber + ", plaque ou détecteur " +
                    check.detectorId + ", dernière image " + check.lastAcquired);
      outbox.raise(missingCheckAlert(check, settings.alerts.periodDays));
      told.add(key);
    }
  };
  // Zero makes the first turn post a check at once; it queues behind the images left from the
  // earlier run, so their records count. With checkSeconds at 3600 the next one follows an hour
  // later.
  double nextCheck = 0.0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(guard);
      if (wake.wait_for(lock, std::chrono::milliseconds(250), [this] { return stopping.load(); }))
        break;
    }
    const double now = secondsNow();
    for (const std::string& path : watch.scan(now)) {
      std::string folder;
      for (const std::string& watched : watchedFolders)
        if (path.rfind(watched, 0) == 0)
          folder = watched;
      queue.post([&handle, &seen, path, folder] {
        // Tested when the task runs, not when it is posted, so a file posted twice under one key
        // is analysed once. The key is added after the analysis, so a file interrupted midway is
        // taken again.
        const std::string key = watchedFileKey(path);
        if (seen.contains(key))
          return;
        handle(path, std::string(), "dossier " + folder, false);
        seen.add(key);
      });
    }
    if (now >= nextCheck) {
      queue.post(missingCheck);
      nextCheck = now + settings.alerts.checkSeconds;
    }
  }

  journal.write("arrêt demandé : fin de la réception en cours et des analyses en attente");
  // The receiver ends first, so that it posts no image after the closing task below.
  if (scp) {
    scp->stop();
    listener.join();
    state.listening = false;
    writeNodeState(stateFolder, state);
  }
  // The history's connection is closed on the thread that opened it.
  queue.post([&] { analyser.reset(); });
  // Finished before the outbox stops, as the last analyses can still raise alerts.
  queue.finish();
  outbox.stop();
  state.running = false;
  writeNodeState(stateFolder, state);
  journal.write("falvane-node arrêté");
  return 0;
}
