#pragma once

#include "admission.h"
#include "reception_settings.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/scp.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

class NodeJournal;
class ReceivedStorage;

// SOP classes of digital mammography X-ray images.
extern const char* const kForProcessingClass;
extern const char* const kForPresentationClass;

// The node's DICOM side, on DCMTK's DcmSCP: it answers C-ECHO, takes C-STORE of For Processing
// mammography images (and, with [admission] cr=oui, of Computed Radiography and Digital X-Ray -
// For Processing images, and with [admission] tomosynthese=oui, the default, of breast
// tomosynthesis volumes and projections For Processing, large multi-frame objects received like
// any other) into the storage (written under a temporary name, on disk, then named
// from their checked UID in the day's folder; a UID already stored is acknowledged and replaces
// nothing) and refuses, with a status the sender reports, For Presentation images (and the
// tomosynthesis objects with tomosynthese=non), images that
// would fill the disk or exceed the largest size, and callers not allowed. The journal names the
// SOP class of every presentation context it refuses at association. One object serves the one
// association of one connection (see DicomListener, which runs several at once); each image
// stored is handed to `stored` before the sender is told it is stored. A peer silent for
// [reception] delai_inactivite seconds is given up.
class StorageScp : public DcmSCP {
public:
  using Stored = std::function<void(const std::string& path, const std::string& uid, const std::string& caller)>;

  // `busy`: the node already serves as many associations as it may; this one is refused, as
  // DICOM says, for a local limit exceeded (the sender may try again later). `admission` says
  // which classes are stored besides mammography for processing.
  StorageScp(const ReceptionSettings& settings, const AdmissionSettings& admission, ReceivedStorage& storage,
             NodeJournal& journal, Stored stored, bool busy = false);

  // Runs the association of a connection the node accepted, as DCMTK's inetd mode takes one, and
  // closes it.
  void serveConnection(int connection);

  // The status of the refusals, for the journal and the tests.
  static constexpr Uint16 kRefusedClass = 0x0122;      // For Presentation: SOP class not supported
  static constexpr Uint16 kOutOfResources = 0xA700;    // full disk, or a file too large
  static constexpr Uint16 kCannotUnderstand = 0xC000;  // an invalid UID

protected:
  OFCondition handleIncomingCommand(T_DIMSE_Message* message, const DcmPresentationContextInfo& info) override;
  void notifyAssociationRequest(const T_ASC_Parameters& params, DcmSCPActionType& desiredAction) override;
  OFCondition negotiateAssociation() override;
  OFBool checkCalledAETitleAccepted(const OFString& calledAE) override;
  OFBool checkCallingAETitleAccepted(const OFString& callingAE) override;
  void notifyAssociationAcknowledge() override;
  void notifyAssociationTermination() override;
  void notifyAbortRequest() override;
  // Each piece of a data set being received into the storage: past the largest size, or with
  // the disk short of room, the rest is no longer written (see store()).
  void notifyRECEIVEProgress(unsigned long byteCount) override;
  void refuseAssociation(DcmRefuseReasonType reason) override;
  // DCMTK is handed one connection at a time (see serveConnection()).
  OFBool stopAfterCurrentAssociation() override { return OFTrue; }
  OFBool stopAfterConnectionTimeout() override { return OFTrue; }

private:
  OFCondition store(T_DIMSE_C_StoreRQ& request, T_ASC_PresentationContextID context);
  // Why the reception in progress must stop at `byteCount` bytes; empty while it may go on.
  std::string receptionStop(unsigned long byteCount);
  std::string lowSpaceReason(double freeMb) const;
  // Receives the data set into `path`, watched by receptionStop(); `stopped` says why it was stopped.
  OFCondition receiveToFile(T_DIMSE_C_StoreRQ& request, T_ASC_PresentationContextID context, const std::string& path,
                            std::string& stopped);
  enum class RefusedData { InTemporaryFile, InMemory };
  OFCondition receiveAndRefuse(T_DIMSE_C_StoreRQ& request, T_ASC_PresentationContextID context, Uint16 status,
                               const std::string& reason, RefusedData data = RefusedData::InTemporaryFile);
  bool storedClass(const std::string& sopClass) const;
  void journalRefusedContexts();

  ReceptionSettings settings;
  std::vector<std::string> storedClasses;  // the SOP classes whose images are stored and analysed
  std::vector<std::string> refusedClasses;  // accepted at association, each image refused with its status
  const T_ASC_Parameters* requested = nullptr;  // the association being negotiated
  ReceivedStorage& storage;
  NodeJournal& journal;
  void releaseConnectionHandle();

  // The reception into the storage in progress, and why it was stopped; empty while it goes on.
  struct Receiving {
    std::string path;
    std::string stopped;
    unsigned long nextSpaceCheck = 0;
    unsigned long nextWriteBack = 0;
  } receiving;

  Stored stored;
  bool busy;
  std::unique_lock<std::mutex> handOver;  // held while DCMTK takes this connection
  std::string peer;  // "AE_TITLE (address)" of the association in progress
};
