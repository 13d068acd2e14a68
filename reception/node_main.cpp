// falvane-node: the DICOM node and the watched folders, in the foreground until SIGTERM or SIGINT.
#include "app_version.h"
#include "french_catalogue.h"
#include "french_standard_error.h"
#include "node_clock.h"
#include "node_journal.h"
#include "reception_node.h"
#include "reception_settings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <curl/curl.h>
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>

namespace {

// The signal by the name an administrator types (strsignal() would say "Complété" for SIGTERM).
const char* stopSignalName(int signal) {
  // Covers the signals that main() puts in its set: one added there needs its case here, or the
  // journal calls it unknown.
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: break;
  }
  return "signal inconnu";
}

}  // namespace

int main(int argc, char** argv) {
  // The stop signals are taken by one thread of their own: the receiving and the analysing threads
  // never see them, so that a stop always goes through the clean ending below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    sigaddset(&stopSignals, signal);
  // A thread inherits the mask of the one that creates it, so this comes before anything that may
  // start a thread. sigwait() below also needs the signals blocked: one that arrives before the
  // waiting thread is ready stays pending and is not lost.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A sender that drops the connection must not end the node.
  ::signal(SIGPIPE, SIG_IGN);

  QCoreApplication app(argc, argv);
  const FrenchStandardError frenchMessages;
  QCoreApplication::setApplicationName(QStringLiteral("falvane-node"));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(kAppVersion));
  installFrenchCatalogue(app);
  // Done before the signal thread and the node start, since curl's global set-up is not
  // thread-safe in every version.
  curl_global_init(CURL_GLOBAL_DEFAULT);

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Nœud DICOM de Falvane : reçoit les images de champ plat « For Processing » envoyées par les\n"
      "appareils (C-STORE) et celles déposées dans les dossiers surveillés, analyse chacune à son\n"
      "arrivée comme falvane-export, l'enregistre dans l'historique, la compare à sa référence et\n"
      "envoie une alerte quand elle ne passe pas ou quand un contrôle périodique manque.\n"
      "\n"
      "Réglages : sections [reception] et [alertes] de $XDG_CONFIG_HOME/falvane/falvane.ini\n"
      "(par défaut ~/.config/falvane/falvane.ini). Journal : $XDG_STATE_HOME/falvane/node.log\n"
      "(par défaut ~/.local/state/falvane/node.log). S'arrête proprement sur SIGTERM ou Ctrl+C."));
  const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Affiche cette aide."));
  parser.addOption(help);
  parser.addVersionOption();
  const QCommandLineOption watch(QStringLiteral("watch"),
                                 QStringLiteral("Analyse chaque nouvelle image de ce dossier (option répétable)."),
                                 QStringLiteral("DOSSIER"));
  const QCommandLineOption rois(QStringLiteral("rois"), QStringLiteral("Dossier des fichiers de définition des ROIs."),
                                QStringLiteral("DOSSIER"));
  const QCommandLineOption option(QStringLiteral("option"), QStringLiteral("Jeu de ROIs (par défaut : CR et DR)."),
                                  QStringLiteral("TEXTE"), QStringLiteral("CR et DR"));
  parser.addOptions({watch, rois, option});
  // parse() returns its errors where process() would end the program, so that the message and the
  // status 2 are chosen here. errorText() is empty when the options are right but a positional
  // argument is left over, hence the text of our own.
  if (!parser.parse(QCoreApplication::arguments()) || !parser.positionalArguments().isEmpty()) {
    std::cerr << "falvane-node : "
              << (parser.errorText().isEmpty() ? QStringLiteral("argument inattendu") : parser.errorText()).toStdString()
              << "\nUtilisation : falvane-node [--watch DOSSIER]... [--rois DOSSIER] [--option TEXTE]\n";
    return 2;
  }
  if (parser.isSet(help)) {
    std::cout << parser.helpText().toStdString();
    return 0;
  }
  // showVersion() prints and exits the process: nothing below runs.
  if (parser.isSet(QStringLiteral("version")))
    parser.showVersion();

  NodeOptions options;
  // Absolute and without "." or "..": from /srv/qc, "../in/./a" becomes "/srv/in/a".
  for (const QString& folder : parser.values(watch))
    options.watchedFolders.push_back(std::filesystem::absolute(QFile::encodeName(folder).toStdString()).lexically_normal().string());
  if (parser.isSet(rois))
    options.roiFolder = QFile::encodeName(parser.value(rois)).toStdString();
  options.option = parser.value(option).toStdString();
  options.clockFile = NodeClock::fromEnvironment().file();

  // Declared before the node and the signal thread, which both use it: locals are destroyed in
  // reverse order, so the journal goes last.
  NodeJournal journal((std::filesystem::path(nodeStateFolder()) / "node.log").string());
  ReceptionNode node(options, journal);
  // Takes a single signal, then ends. The signals stay blocked afterwards, so a second Ctrl+C
  // during the stop does not cut it short.
  std::thread signalWaiter([&] {
    int received = 0;
    sigwait(&stopSignals, &received);
    journal.write(std::string("arrêt demandé (") + stopSignalName(received) + ")");
    node.stop();
  });
  // Status 0 is taken to mean that a signal has already woken the thread above: run() must return
  // 0 only after a stop, or the join() below would wait for a signal. With another status, the
  // SIGTERM sent to the thread is journalled like a real one.
  const int status = node.run();
  // A node that could not start still ends the signal thread.
  if (status != 0)
    ::pthread_kill(signalWaiter.native_handle(), SIGTERM);
  // The thread holds references to the journal, the node and the signal set, all locals of main(),
  // so it must end before they go.
  signalWaiter.join();
  curl_global_cleanup();
  return status;
}
