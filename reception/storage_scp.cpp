#include "storage_scp.h"

#include "dicom_file.h"
#include "frame_geometry.h"
#include "node_journal.h"
#include "received_storage.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dul.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>

// This UID is the For Presentation one with ".1" added, so the two are told apart by comparing
// whole strings, not prefixes.
const char* const kForProcessingClass = "1.2.840.10008.5.1.4.1.1.1.2.1";
const char* const kForPresentationClass = "1.2.840.10008.5.1.4.1.1.1.2";

namespace {

// The transfer syntaxes the program reads: native first, then the compressed ones it decodes.
const char* const kTransferSyntaxes[] = {
    UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax,
    UID_BigEndianExplicitTransferSyntax,    UID_JPEGProcess1TransferSyntax,
    UID_JPEGProcess2_4TransferSyntax,       UID_JPEGProcess14TransferSyntax,
    UID_JPEGProcess14SV1TransferSyntax,     UID_JPEGLSLosslessTransferSyntax,
    UID_JPEGLSLossyTransferSyntax,          UID_JPEG2000LosslessOnlyTransferSyntax,
    UID_JPEG2000TransferSyntax,             UID_RLELosslessTransferSyntax};

std::string statusText(Uint16 status) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", status);
  return text;
}

// AE titles may come padded with spaces. A value of spaces alone ends up empty: the first erase
// clears it, and the second gets npos + 1, which is 0.
std::string trimmed(const OFString& text) {
  std::string value = text.c_str();
  value.erase(0, value.find_first_not_of(' '));
  value.erase(value.find_last_not_of(' ') + 1);
  return value;
}

// A SOP class as the journal names it: its name and its UID.
std::string namedClass(const std::string& uid) {
  std::string name = sopClassName(uid);
  if (name.empty())
    name = dcmFindNameOfUID(uid.c_str(), "");
  return name.empty() ? uid : name + " (" + uid + ")";
}

}  // namespace

StorageScp::StorageScp(const ReceptionSettings& receptionSettings, const AdmissionSettings& admission,
                       ReceivedStorage& receivedStorage, NodeJournal& nodeJournal, Stored onStored, bool refuseAsBusy)
    : settings(receptionSettings), storage(receivedStorage), journal(nodeJournal), stored(std::move(onStored)),
      busy(refuseAsBusy) {
  storedClasses = {kForProcessingClass};
  // The raw images that some CR readers send, when the site admits them.
  if (admission.crClasses)
    storedClasses.insert(storedClasses.end(), {kComputedRadiographyUid, kDigitalXRayForProcessingUid});
  // The reconstructed planes and the projections for processing of a DBT unit, by default; with
  // [admission] tomosynthese=non they are accepted at association only to be refused image by
  // image, so that the unit's operator reads why on its console.
  refusedClasses = {kForPresentationClass};
  for (const char* tomosynthesis : {kBreastTomosynthesisUid, kBreastProjectionForProcessingUid})
    (admission.tomosynthesis ? storedClasses : refusedClasses).push_back(tomosynthesis);
  DcmSCPConfig& config = getConfig();
  config.setAETitle(settings.aeTitle.c_str());
  config.setPort(static_cast<Uint16>(settings.port));
  config.setRespondWithCalledAETitle(OFFalse);
  config.setConnectionBlockingMode(DUL_BLOCK);
  // A sender silent too long, before its association or half-way, is given up: it holds no
  // other sender back, and the node can stop cleanly.
  const Uint32 idle = static_cast<Uint32>(std::ceil(settings.idleSeconds));
  config.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
  config.setDIMSETimeout(idle);
  config.setACSETimeout(idle);
  config.setHostLookupEnabled(OFFalse);
  // The largest PDU that DCMTK takes (128 KB): a sender that proposes large PDUs sends an image
  // in eight times fewer pieces than at the 16 KB default, each read and written at once.
  config.setMaxReceivePDULength(ASC_MAXIMUMPDUSIZE);
  OFList<OFString> syntaxes;
  for (const char* syntax : kTransferSyntaxes)
    syntaxes.push_back(syntax);
  OFList<OFString> verification;
  verification.push_back(UID_LittleEndianExplicitTransferSyntax);
  verification.push_back(UID_LittleEndianImplicitTransferSyntax);
  config.addPresentationContext(UID_VerificationSOPClass, verification);
  for (const std::string& sopClass : storedClasses)
    config.addPresentationContext(sopClass.c_str(), syntaxes);
  // Accepted only to be refused image by image, with a status the sender reports.
  for (const std::string& sopClass : refusedClasses)
    config.addPresentationContext(sopClass.c_str(), syntaxes);
}

namespace {

// DCMTK takes a connection through a global that it reads until the association request is in:
// one association at a time holds it, only while its request, already coming, is read.
std::mutex handing;

// True once the peer has sent something within the idle delay (a signal to the process does not
// end the wait).
bool peerSpeaks(int connection, double idleSeconds) {
  pollfd waiting{connection, POLLIN, 0};
  int ready = 0;
  do
    ready = ::poll(&waiting, 1, static_cast<int>(idleSeconds * 1000));
  while (ready < 0 && errno == EINTR);
  return ready > 0;
}

}  // namespace

void StorageScp::serveConnection(int connection) {
  if (!peerSpeaks(connection, settings.idleSeconds)) {
    journal.write("connexion fermée : aucune demande d'association en " +
                  std::to_string(static_cast<long long>(settings.idleSeconds)) + " s");
    ::close(connection);
    return;
  }
  handOver = std::unique_lock<std::mutex>(handing);
  dcmExternalSocketHandle.set(connection);
  OFCondition ended = openListenPort();
  if (ended.good())
    ended = acceptAssociations();
  else
    ::close(connection);
  releaseConnectionHandle();
  if (ended.bad() && ended != NET_EC_StopAfterAssociation)
    journal.write(std::string("connexion perdue : ") + ended.text());
}

void StorageScp::releaseConnectionHandle() {
  if (!handOver.owns_lock())
    return;
  dcmExternalSocketHandle.set(DCMNET_INVALID_SOCKET);
  handOver.unlock();
}

void StorageScp::notifyAssociationRequest(const T_ASC_Parameters& params, DcmSCPActionType& desiredAction) {
  // The request is in: the other connections may be handed to DCMTK.
  releaseConnectionHandle();
  DcmSCP::notifyAssociationRequest(params, desiredAction);
  // The contexts proposed, whose outcome the negotiation writes into the same parameters.
  requested = &params;
  if (busy) {
    journal.write("association refusée de " + std::string(getPeerIP().c_str()) + " : déjà " +
                  std::to_string(settings.largestAssociations) + " association(s) en cours, l'envoyeur réessaiera");
    desiredAction = DCMSCP_ACTION_REFUSE_ASSOCIATION;
  }
}

void StorageScp::refuseAssociation(DcmRefuseReasonType reason) {
  DcmSCP::refuseAssociation(busy ? DCMSCP_TOO_MANY_ASSOCIATIONS : reason);
}

// The padding is removed from the received title only, and the comparison is case-sensitive.
OFBool StorageScp::checkCalledAETitleAccepted(const OFString& calledAE) {
  if (trimmed(calledAE) == settings.aeTitle)
    return OFTrue;
  journal.write("association refusée de " + std::string(getPeerIP().c_str()) + " : titre AE appelé « " + trimmed(calledAE) +
                " » au lieu de « " + settings.aeTitle + " »");
  return OFFalse;
}

OFBool StorageScp::checkCallingAETitleAccepted(const OFString& callingAE) {
  const std::string caller = trimmed(callingAE);
  if (settings.callingAeTitles.empty())
    return OFTrue;
  for (const std::string& allowed : settings.callingAeTitles)
    if (allowed == caller)
      return OFTrue;
  journal.write("association refusée de " + caller + " (" + getPeerIP().c_str() +
                ") : titre AE appelant absent de la liste des appelants autorisés");
  return OFFalse;
}

void StorageScp::notifyAssociationAcknowledge() {
  peer = trimmed(getPeerAETitle()) + " (" + getPeerIP().c_str() + ")";
  journal.write("association acceptée de " + peer);
}

// peer is empty when no association was acknowledged, and then no end is written.
void StorageScp::notifyAssociationTermination() {
  if (!peer.empty())
    journal.write("association terminée avec " + peer);
  peer.clear();
}

void StorageScp::notifyAbortRequest() { journal.write("association interrompue par " + peer); }

OFCondition StorageScp::negotiateAssociation() {
  const OFCondition negotiated = DcmSCP::negotiateAssociation();
  if (negotiated.good())
    journalRefusedContexts();
  // The parameters go with the association.
  requested = nullptr;
  return negotiated;
}

void StorageScp::journalRefusedContexts() {
  if (!requested)
    return;
  // DCMTK reads the parameters without changing them, through a pointer that is not const.
  auto* params = const_cast<T_ASC_Parameters*>(requested);
  // A class refused when none of its contexts was accepted (a sender proposes a class once for
  // each transfer syntax it may send), in the order proposed.
  std::vector<std::pair<std::string, bool>> classes;  // class, accepted
  std::vector<std::string> reasons;
  const int count = ASC_countPresentationContexts(params);
  for (int i = 0; i < count; ++i) {
    T_ASC_PresentationContext context;
    if (ASC_getPresentationContext(params, i, &context).bad())
      continue;
    const std::string sopClass = unpaddedUid(context.abstractSyntax);
    const bool accepted = context.resultReason == ASC_P_ACCEPTANCE;
    const auto seen = std::find_if(classes.begin(), classes.end(), [&](const auto& c) { return c.first == sopClass; });
    if (seen == classes.end()) {
      classes.emplace_back(sopClass, accepted);
      reasons.push_back(context.resultReason == ASC_P_TRANSFERSYNTAXESNOTSUPPORTED ? "syntaxe de transfert non prise en charge"
                                                                                  : "classe SOP non prise en charge");
    } else {
      seen->second = seen->second || accepted;
    }
  }
  // Grouped by why: a sender that proposes every storage class gets one line all the same.
  std::string refused;
  for (const char* why : {"classe SOP non prise en charge", "syntaxe de transfert non prise en charge"}) {
    std::string named;
    for (std::size_t i = 0; i < classes.size(); ++i)
      if (!classes[i].second && reasons[i] == why)
        named += (named.empty() ? "" : ", ") + namedClass(classes[i].first);
    if (!named.empty())
      refused += (refused.empty() ? "" : " ; ") + std::string(why) + " : " + named;
  }
  if (!refused.empty())
    journal.write("contextes de présentation refusés à " + std::string(params->DULparams.callingAPTitle) + " (" +
                  getPeerIP().c_str() + "), " + refused);
}

bool StorageScp::storedClass(const std::string& sopClass) const {
  return std::find(storedClasses.begin(), storedClasses.end(), sopClass) != storedClasses.end();
}

// C-ECHO is only written to the journal here; DcmSCP sends its reply. C-STORE must not reach
// DcmSCP as well, since store() receives the data set and responds.
OFCondition StorageScp::handleIncomingCommand(T_DIMSE_Message* message, const DcmPresentationContextInfo& info) {
  if (message->CommandField == DIMSE_C_ECHO_RQ)
    journal.write("C-ECHO de " + peer);
  if (message->CommandField != DIMSE_C_STORE_RQ)
    return DcmSCP::handleIncomingCommand(message, info);
  return store(message->msg.CStoreRQ, info.presentationContextID);
}

namespace {

// How often the free space is looked at while a data set comes in.
constexpr unsigned long kSpaceCheckBytes = 256 * 1024;
// How often the disk is told to start writing what came in: the sync before the answer then
// waits for the last few megabytes only, instead of the whole image.
constexpr unsigned long kWriteBackBytes = 4 * 1024 * 1024;

// Starts writing the bytes of `path` written so far to the disk, without waiting for them.
void startWriteBack(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return;
  ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  ::close(fd);
}

// Makes every further write to the file this process has open at `path` fail as on a full disk:
// DCMTK then takes the rest of the data set without writing it, and the association goes on.
bool failWritesTo(const std::string& path) {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0)
    return false;
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0)
    return false;
  bool done = false;
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc/self/fd", error), end; !error && entry != end;
       entry.increment(error)) {
    const int fd = std::atoi(entry->path().filename().c_str());
    struct stat open {};
    if (fd != full && ::fstat(fd, &open) == 0 && open.st_dev == file.st_dev && open.st_ino == file.st_ino)
      done = ::dup2(full, fd) >= 0 || done;
  }
  ::close(full);
  return done;
}

// The SOP Instance UID of the data set received into `path` (read up to the pixels), or why
// there is none.
std::string receivedInstanceUid(const std::string& path, std::string& problem) {
  DcmFileFormat file;
  const OFCondition read = file.loadFileUntilTag(path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength,
                                                 ERM_autoDetect, DCM_PixelData);
  OFString uid;
  if (read.good() && file.getDataset()->findAndGetOFStringArray(DCM_SOPInstanceUID, uid).good())
    return unpaddedUid(uid.c_str());
  problem = read.bad() ? read.text() : "pas d'UID d'instance dans le fichier";
  return std::string();
}

std::string megabytes(double value) { return std::to_string(static_cast<long long>(value)); }

// "250.5": a size of the settings as they are written.
std::string settingMegabytes(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

std::string StorageScp::lowSpaceReason(double freeMb) const {
  return "espace libre insuffisant dans " + storage.root() + " (" + megabytes(freeMb) + " Mo, au moins " +
         megabytes(settings.smallestFreeSpaceMb) + " Mo requis)";
}

std::string StorageScp::receptionStop(unsigned long byteCount) {
  const double largestBytes = settings.largestFileMb * 1024.0 * 1024.0;
  if (static_cast<double>(byteCount) > largestBytes)
    return "plus de " + std::to_string(static_cast<unsigned long long>(largestBytes)) +
           " octets reçus, au-delà de la taille maximale (taille_max " + settingMegabytes(settings.largestFileMb) + " Mo)";
  if (byteCount < receiving.nextSpaceCheck)
    return std::string();
  receiving.nextSpaceCheck = byteCount + kSpaceCheckBytes;
  const double freeMb = storage.freeSpaceMb();
  if (freeMb >= 0 && freeMb < settings.smallestFreeSpaceMb)
    return lowSpaceReason(freeMb) + " pendant la réception";
  return std::string();
}

void StorageScp::notifyRECEIVEProgress(unsigned long byteCount) {
  if (receiving.path.empty() || !receiving.stopped.empty())
    return;
  receiving.stopped = receptionStop(byteCount);
  if (receiving.stopped.empty() && byteCount >= receiving.nextWriteBack) {
    receiving.nextWriteBack = byteCount + kWriteBackBytes;
    startWriteBack(receiving.path);
  }
  if (receiving.stopped.empty() || failWritesTo(receiving.path))
    return;
  // The writes could not be stopped: the association is, so that the disk does not fill.
  receiving.stopped += " ; association interrompue, l'écriture du fichier n'a pu être arrêtée";
  abortAssociation();
}

OFCondition StorageScp::receiveToFile(T_DIMSE_C_StoreRQ& request, T_ASC_PresentationContextID context,
                                      const std::string& path, std::string& stopped) {
  receiving = Receiving{path, std::string(), 0, kWriteBackBytes};
  const OFCondition received = receiveSTORERequest(request, context, path.c_str());
  stopped = receiving.stopped;
  receiving = Receiving{};
  return received;
}

OFCondition StorageScp::receiveAndRefuse(T_DIMSE_C_StoreRQ& request, T_ASC_PresentationContextID context,
                                         Uint16 status, const std::string& reason, RefusedData data) {
  // The data set still comes and is dropped. It goes to a temporary file, as any image does, so
  // that a large volume never sits in memory (and the reception's limits stop it); only when the
  // disk lacks space is it taken in memory instead.
  OFCondition received = EC_Normal;
  if (data == RefusedData::InMemory) {
    DcmDataset* dataset = nullptr;
    received = receiveSTORERequest(request, context, dataset);
    delete dataset;
  } else {
    const std::string temporary = storage.temporaryPath();
    std::string stopped;
    received = receiveToFile(request, context, temporary, stopped);
    std::error_code error;
    std::filesystem::remove(temporary, error);
  }
  if (received.bad()) {
    journal.write("réception interrompue (" + peer + ") : " + received.text());
    return received;
  }
  journal.write("image refusée de " + peer + " (statut " + statusText(status) + ") : " + reason);
  return sendSTOREResponse(context, request, status);
}

OFCondition StorageScp::store(T_DIMSE_C_StoreRQ& request, T_ASC_PresentationContextID context) {
  const std::string sopClass = unpaddedUid(request.AffectedSOPClassUID);
  const std::string uid = unpaddedUid(request.AffectedSOPInstanceUID);
  if (sopClass == kForPresentationClass)
    return receiveAndRefuse(request, context, kRefusedClass,
                            "image « For Presentation » : seules les images « For Processing » sont analysées");
  if (!storedClass(sopClass))
    return receiveAndRefuse(request, context, kRefusedClass,
                            "classe SOP non prise en charge : " + namedClass(sopClass) +
                                (sopClass == kBreastTomosynthesisUid || sopClass == kBreastProjectionForProcessingUid
                                     ? " ([admission] tomosynthese=non)"
                                     : ""));
  const double freeMb = storage.freeSpaceMb();
  if (freeMb >= 0 && freeMb < settings.smallestFreeSpaceMb)
    return receiveAndRefuse(request, context, kOutOfResources, lowSpaceReason(freeMb), RefusedData::InMemory);
  const std::string temporary = storage.temporaryPath();
  std::string stopped;
  const OFCondition received = receiveToFile(request, context, temporary, stopped);
  const auto refuse = [&](Uint16 status, const std::string& reason) {
    journal.write("image refusée de " + peer + " (statut " + statusText(status) + ") : " + reason);
    return sendSTOREResponse(context, request, status);
  };
  std::error_code error;
  if (!stopped.empty()) {
    std::filesystem::remove(temporary, error);
    return refuse(kOutOfResources, "réception arrêtée, rien n'est conservé : " + stopped);
  }
  if (received.bad()) {
    std::filesystem::remove(temporary, error);
    journal.write("réception interrompue (" + peer + "), rien n'est conservé : " + received.text());
    return received;
  }
  const auto size = std::filesystem::file_size(temporary, error);
  if (error || static_cast<double>(size) > settings.largestFileMb * 1024.0 * 1024.0) {
    std::filesystem::remove(temporary, error);
    return refuse(kOutOfResources, "fichier de " + std::to_string(size / (1024 * 1024)) + " Mo, au-delà de la taille maximale");
  }
  if (!isValidUid(uid)) {
    // Kept for whoever looks, under a name the node makes: a received value never makes a path.
    static std::atomic<unsigned> invalid{0};  // shared by the associations served at once
    const std::string name = "uid-invalide-" + todayFolderName() + "-" + std::to_string(++invalid);
    storage.refuse(temporary, name, "UID d'instance invalide reçu de " + peer, false);
    std::filesystem::remove(temporary, error);
    return refuse(kCannotUnderstand, "UID d'instance invalide, fichier conservé dans refuses/" + name + ".dcm");
  }
  // The sender announces one UID and may send a file of another: it would be stored, and
  // acknowledged, under a name that is not its own.
  std::string problem;
  if (const std::string inFile = receivedInstanceUid(temporary, problem); inFile != uid) {
    static std::atomic<unsigned> differing{0};  // shared by the associations served at once
    const std::string name = "uid-different-" + todayFolderName() + "-" + std::to_string(++differing);
    const std::string why = problem.empty() ? "l'UID d'instance du fichier n'est pas celui annoncé par l'envoi (" + uid + ")"
                                            : "UID d'instance du fichier illisible : " + problem;
    storage.refuse(temporary, name, why + ", reçu de " + peer, false);
    std::filesystem::remove(temporary, error);
    return refuse(kCannotUnderstand, why + ", fichier conservé dans refuses/" + name + ".dcm");
  }
  if (const std::string already = storage.storedImage(uid); !already.empty()) {
    std::filesystem::remove(temporary, error);
    journal.write("image déjà reçue, rien n'est remplacé : " + uid + " de " + peer + " (" + already + ")");
    return sendSTOREResponse(context, request, STATUS_Success);
  }
  std::string reason;
  const std::string image = storage.keep(temporary, uid, reason);
  if (image.empty()) {
    std::filesystem::remove(temporary, error);
    return refuse(kOutOfResources, "impossible de conserver l'image " + uid + " : " + reason);
  }
  journal.write("image reçue : " + uid + " de " + peer + " (" + std::to_string(size) + " octets) : " + image);
  stored(image, uid, trimmed(getPeerAETitle()));
  return sendSTOREResponse(context, request, STATUS_Success);
}
