/*
 * Listens on one TCP port and serves each connection on its own thread through a StorageScp.
 * open() must succeed before serve(), which accepts callers until the node is asked to stop and
 * then waits for the associations in progress. Ended threads are joined when the next connection
 * arrives, so the list of associations is changed on the serving thread alone while serve() runs.
 */
#include "dicom_listener.h"

#include "node_journal.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

DicomListener::DicomListener(const ReceptionSettings& receptionSettings, const AdmissionSettings& admissionSettings,
                             ReceivedStorage& receivedStorage,
                             NodeJournal& nodeJournal, StorageScp::Stored onStored)
    : settings(receptionSettings), admission(admissionSettings), storage(receivedStorage), journal(nodeJournal),
      stored(std::move(onStored)) {}

DicomListener::~DicomListener() {
  stop();
  // Empty once serve() has returned; a thread still joinable when destroyed would end the program.
  for (const std::unique_ptr<Association>& association : associations)
    association->thread.join();
  if (listening >= 0)
    ::close(listening);
}

bool DicomListener::open(std::string& reason) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string where = settings.address.empty() ? "0.0.0.0" : settings.address;
  // getaddrinfo() returns its own error codes, worded by gai_strerror() and not by strerror().
  if (const int failed = ::getaddrinfo(where.c_str(), std::to_string(settings.port).c_str(), &hints, &found)) {
    reason = "adresse " + where + " : " + ::gai_strerror(failed);
    return false;
  }
  reason.clear();
  // Tries the resolved addresses in turn and keeps the first that listens. If none does, the
  // reason is that of the last one tried.
  for (addrinfo* address = found; address && listening < 0; address = address->ai_next) {
    const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
    const int reuse = 1;
    // Set before bind(), so that a restarted node can take its port again while old connections
    // are still in TIME_WAIT.
    if (fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) == 0 &&
        ::bind(fd, address->ai_addr, address->ai_addrlen) == 0 && ::listen(fd, 16) == 0) {
      listening = fd;
      break;
    }
    // The message is made before close(), which could change errno.
    reason = "port " + std::to_string(settings.port) + " sur " + where + " : " + std::strerror(errno);
    if (fd >= 0)
      ::close(fd);
  }
  ::freeaddrinfo(found);
  return listening >= 0;
}

void DicomListener::reapEnded(int& serving, int& refusing) {
  serving = refusing = 0;
  for (auto association = associations.begin(); association != associations.end();) {
    if ((*association)->done) {
      (*association)->thread.join();
      // erase() already gives the next element, so this path must not advance again.
      association = associations.erase(association);
      continue;
    }
    ++((*association)->busy ? refusing : serving);
    ++association;
  }
}

void DicomListener::start(int connection) {
  int serving = 0;
  int refusing = 0;
  reapEnded(serving, refusing);
  // With a limit of 4, connections 1 to 4 are served, 5 to 8 get a StorageScp told that the node
  // is busy, and a ninth is closed at once. This bounds the threads at twice the limit.
  const bool busy = serving >= settings.largestAssociations;
  if (busy && refusing >= settings.largestAssociations) {
    journal.write("connexion fermée sans réponse : trop de connexions en attente");
    ::close(connection);
    return;
  }
  auto association = std::make_unique<Association>();
  association->busy = busy;
  // The thread keeps this reference. It stays valid when the pointer moves into the list, because
  // the Association itself does not move, and it is erased only after a join.
  Association& running = *association;
  running.thread = std::thread([this, connection, &running] {
    StorageScp scp(settings, admission, storage, journal, stored, running.busy);
    scp.serveConnection(connection);
    running.done = true;
  });
  associations.push_back(std::move(association));
}

void DicomListener::serve() {
  while (!stopping) {
    // Every second without a caller, the node looks whether it is asked to stop.
    pollfd waiting{listening, POLLIN, 0};
    // A timeout and a call interrupted by a signal both lead back to the test of stopping.
    if (::poll(&waiting, 1, 1000) <= 0)
      continue;
    const int connection = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0)
      start(connection);
  }
  // The associations in progress end by themselves, at the latest when their sender is idle.
  for (const std::unique_ptr<Association>& association : associations)
    association->thread.join();
  associations.clear();
}
