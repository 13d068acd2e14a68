/*
 * Keeps alerts as files in one folder and mails them from a background thread. The file extension
 * is the state: raise() writes a file as waiting or local, and the courier renames a waiting one
 * once its mail is sent, so the folder itself is the queue and survives a restart. raise() stores
 * the file before it sets `news` and wakes the courier, which otherwise looks again at each retry
 * interval. `guard` covers `stopping`, `news` and `counter`, and is not held while mail is sent.
 */
#include "alert_outbox.h"

#include "desktop_notice.h"
#include "node_journal.h"
#include "received_storage.h"
#include "smtp_mail.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

const char* const kWaiting = ".attente";
const char* const kSent = ".envoyee";
const char* const kLocal = ".locale";

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The file holds the date on its first line, the subject on the second, then the body.
bool parse(const std::string& path, StoredAlert& alert) {
  const std::string bytes = readWhole(path);
  const std::size_t first = bytes.find('\n');
  const std::size_t second = first == std::string::npos ? first : bytes.find('\n', first + 1);
  // Fewer than two line breaks means no complete header; an unreadable file reads as empty and
  // ends here too.
  if (second == std::string::npos)
    return false;
  alert.file = path;
  alert.date = bytes.substr(0, first);
  // For "2026-12-01 09:30:00\nEssai\n...", first is 19 and second is 25, so the subject is the 5
  // characters from 20. The body may hold further line breaks.
  alert.subject = bytes.substr(first + 1, second - first - 1);
  alert.body = bytes.substr(second + 1);
  const std::string extension = fs::path(path).extension().string();
  alert.state = extension.empty() ? extension : extension.substr(1);
  return true;
}

// A line break in the subject would push its remainder into the body when the file is parsed.
std::string oneLineText(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

}  // namespace

std::string AlertOutbox::defaultFolder() { return (fs::path(nodeStateFolder()) / "alertes").string(); }

AlertOutbox::AlertOutbox(std::string alertFolder, AlertSettings alertSettings, NodeJournal& nodeJournal)
    : folder(std::move(alertFolder)), settings(std::move(alertSettings)), journal(nodeJournal) {
  std::error_code error;
  fs::create_directories(folder, error);
}

AlertOutbox::~AlertOutbox() { stop(); }

void AlertOutbox::start() {
  if (!courier.joinable())
    courier = std::thread([this] { deliver(); });
}

// The lock is released before the join because the courier needs it to see `stopping`. A mail
// being sent is finished first, and a second call finds nothing to join.
void AlertOutbox::stop() {
  {
    const std::lock_guard<std::mutex> lock(guard);
    stopping = true;
  }
  wake.notify_all();
  if (courier.joinable())
    courier.join();
}

void AlertOutbox::raise(const Alert& alert) {
  // Without a relay the file is named as local, which sendWaiting() never picks up.
  const bool mailed = !settings.smtpHost.empty();
  std::string name;
  {
    const std::lock_guard<std::mutex> lock(guard);
    // Named by time first, so that the names sort in the order the alerts were raised.
    std::string stamp = journalDate();
    std::replace(stamp.begin(), stamp.end(), ' ', '_');
    std::replace(stamp.begin(), stamp.end(), ':', '-');
    // The process number and the counter keep names distinct within one second, as in
    // "2026-12-01_09-30-00-4242-1".
    name = stamp + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  }
  const std::string path = (fs::path(folder) / (name + (mailed ? kWaiting : kLocal))).string();
  const std::string subject = oneLineText(alert.subject);
  if (!writeFileWhole(path, journalDate() + "\n" + subject + "\n" + alert.body))
    journal.write("alerte impossible à conserver dans " + folder + " : " + subject);
  journal.write("alerte : " + subject + (mailed ? "" : " (aucun relais SMTP réglé : pas de courriel)"));
  if (settings.desktop) {
    std::string reason;
    if (notifyDesktop(alert, reason))
      journal.write("alerte affichée sur le bureau : " + subject);
    else
      journal.write("alerte non affichée sur le bureau (" + reason + ")");
  }
  if (mailed) {
    {
      const std::lock_guard<std::mutex> lock(guard);
      // The flag stays set if the courier is busy sending, so its next wait returns at once.
      news = true;
    }
    wake.notify_all();
  }
}

void AlertOutbox::deliver() {
  if (settings.smtpHost.empty())
    return;
  // The first pass comes before any wait, so alerts left by an earlier run go out at start.
  for (;;) {
    sendWaiting();
    std::unique_lock<std::mutex> lock(guard);
    wake.wait_for(lock, std::chrono::duration<double>(settings.retrySeconds), [this] { return stopping || news; });
    if (stopping)
      return;
    // Cleared before the folder is listed again: an alert raised from here on sets it anew and
    // gets another pass.
    news = false;
  }
}

void AlertOutbox::sendWaiting() {
  // The names are gathered before any rename, since changing a folder while iterating over it may
  // alter what the iteration returns.
  std::vector<std::string> waiting;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
    if (entry->path().extension() == kWaiting)
      waiting.push_back(entry->path().string());
  std::sort(waiting.begin(), waiting.end());
  for (const std::string& path : waiting) {
    {
      const std::lock_guard<std::mutex> lock(guard);
      if (stopping)
        return;
    }
    StoredAlert stored;
    if (!parse(path, stored))
      continue;
    std::string reason;
    if (!sendMail(settings, {stored.subject, stored.body}, reason)) {
      journal.write("alerte non envoyée par courriel (" + reason + "), nouvel essai plus tard : " + stored.subject);
      // The relay is down: the others would fail the same way.
      return;
    }
    // Renamed only after the mail is accepted: a crash in between leaves the alert waiting, to be
    // sent twice rather than lost.
    fs::rename(path, fs::path(path).replace_extension(kSent), error);
    std::string to;
    for (const std::string& recipient : settings.recipients)
      to += (to.empty() ? "" : ", ") + recipient;
    journal.write("alerte envoyée par courriel à " + to + " : " + stored.subject);
  }
}

std::vector<StoredAlert> AlertOutbox::read(const std::string& folder) {
  std::vector<StoredAlert> alerts;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    const std::string extension = entry->path().extension().string();
    StoredAlert alert;
    if ((extension == kWaiting || extension == kSent || extension == kLocal) && parse(entry->path().string(), alert))
      alerts.push_back(alert);
  }
  // The paths share one folder, so this orders them by file name.
  std::sort(alerts.begin(), alerts.end(), [](const StoredAlert& a, const StoredAlert& b) { return a.file < b.file; });
  return alerts;
}
