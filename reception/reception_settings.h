#pragma once

#include "uniformity_settings.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

// The section [reception] of the user's settings file (see uniformitySettingsPath()): the DICOM
// node and the watched folders.
struct ReceptionSettings {
  std::string aeTitle = "FALVANE";      // aet
  int port = 11112;                     // port: an unprivileged port; 0 for no DICOM listening
  std::string address;                  // adresse: the address listened on; empty for all
  // A refused port or adresse: the node listens nowhere rather than on a default that would
  // expose it more than asked.
  bool networkRefused = false;
  std::vector<std::string> callingAeTitles;  // appelants: the senders allowed; empty for any
  std::string storage;                  // stockage: empty for $XDG_DATA_HOME/falvane/recus
  bool storageRefused = false;          // stockage refused: the node does not start
  double largestFileMb = 500.0;         // taille_max: the largest file accepted, in MB
  double smallestFreeSpaceMb = 1024.0;  // espace_libre_min: below it, images are refused, in MB
  int largestAssociations = 8;          // associations_max: served at once; more are refused as busy
  double idleSeconds = 30.0;            // delai_inactivite: a sender silent that long is given up
  std::vector<std::string> watchedFolders;  // dossiers: separated by commas
  double stableSeconds = 2.0;           // stabilite: a watched file unchanged that long is complete
  // nom: the node's name in the department's history (the units it answers for, the alerts it
  // raised); empty in the file for "AET@host".
  std::string nodeName;
};

// The section [alertes]: how a failing image or a missing weekly check is told.
struct AlertSettings {
  std::string smtpHost;        // smtp: the relay; empty for no e-mail
  int smtpPort = 0;            // smtp_port: 0 for the security's usual port (25, 587 or 465)
  enum class Security { None, StartTls, Tls } security = Security::StartTls;  // securite
  std::string user;            // utilisateur
  std::string password;        // mot_de_passe: never written anywhere else
  std::string sender = "falvane@localhost";  // expediteur
  std::vector<std::string> recipients;       // destinataires
  bool desktop = true;         // bureau: a desktop notification when a session bus is there
  // periodicite is still read from older files and decides nothing: each unit's periodicity is
  // the register's.
  double checkSeconds = 3600;  // verification: how often missing checks are looked for
  double retrySeconds = 300;   // nouvel_essai: how soon an alert that could not be sent is tried again
};

struct NodeSettings {
  ReceptionSettings reception;
  AlertSettings alerts;
};

// The range of a number of [reception] or [alertes] (port, taille_max, verification...); nothing
// for another key.
std::optional<NumberRange> nodeSettingRange(const std::string& section, const std::string& key);
// The texts the node takes (blanks around them are not part of them): an AE title (aet), 1 to 16
// characters of the default repertoire, no backslash; the calling AE titles (appelants), AE titles
// separated by commas or blanks; an address to listen on (adresse), an IP address or a host name,
// or nothing; a node's name (nom), one line without commas; a storage folder (stockage), an
// absolute path or nothing.
bool validAeTitle(const QString& text);
bool validCallingAeTitles(const QString& text);
bool validListeningAddress(const QString& text);
bool validNodeName(const QString& text);
bool validStorageFolder(const QString& text);
// securite: "aucune", "starttls" or "tls" (any case).
std::optional<AlertSettings::Security> securityValue(const QString& text);

// "FALVANE@poste3": the AE title and the host's name.
std::string defaultNodeName(const std::string& aeTitle);

// Both sections of the INI file at `path`; a missing file gives the defaults. A value that
// cannot be taken keeps its default and is named in `problems` (UTF-8), never with its value
// when it is the password; a refused port, adresse or stockage is also marked refused (see
// networkRefused and storageRefused), as its default is not what the user asked.
NodeSettings readNodeSettings(const std::string& path, std::vector<std::string>& problems);

// The storage folder: the setting, or $XDG_DATA_HOME/falvane/recus.
std::string storageFolder(const ReceptionSettings& settings);
// $XDG_STATE_HOME/falvane (by default ~/.local/state/falvane): the journal, the alerts, the
// node's state and the list of what it received.
std::string nodeStateFolder();
