#pragma once

#include "app_version.h"

#include <QObject>

#include <string>

class QNetworkReply;


// Asks the update server for the latest version and tells the user the outcome.
class VersionDownloadManager : public QObject {
public:
  VersionDownloadManager();
  // A server that has not answered within `timeoutMs` is said not to answer.
  explicit VersionDownloadManager(std::string serverUrl, int timeoutMs = 15000);

  void checkVersion();
  void handleVersionReply(QNetworkReply* reply);
  // 1 when the body's version is newer than kAppVersion, -1 when older, 0 otherwise.
  static int compareVersions(const std::string& body);
  // Whether a reply body names a version at all (a dotted number).
  static bool carriesVersion(const std::string& body);
  static void openDownloadPage(const std::string& url);

private:
  std::string serverUrl;
  int timeout;
};
