// Outputs written side by side, as the maps of an image are: each whole under its own name with
// the permissions of a new file, and each one's temporary file removed when the run is
// interrupted.
#include "export_target.h"

#include <QTest>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 12;

std::string freshFolder(const std::string& name) {
  const std::string folder = std::filesystem::temp_directory_path().string() + "/falvane-" + name + "-" +
                             std::to_string(::getpid());
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string contentOf(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Runs `work(k)` on kThreads threads that all start at once.
template <typename Work>
void sideBySide(Work work) {
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k)
    threads.emplace_back([&, k] {
      ++ready;
      while (ready < kThreads) {
      }
      work(k);
    });
  for (std::thread& thread : threads)
    thread.join();
}

}  // namespace

class TestExportTarget : public QObject {
  Q_OBJECT
private slots:
  void outputsWrittenSideBySide();
  void interruptionRemovesEveryTemporary();
};

void TestExportTarget::outputsWrittenSideBySide() {
  // Under a umask of 027 every new file is rw-r-----, however many are made at the same moment.
  const std::string folder = freshFolder("side-by-side");
  const mode_t previous = ::umask(027);
  constexpr int kRounds = 20;
  std::vector<std::string> failures(kThreads);
  sideBySide([&](int k) {
    for (int round = 0; round < kRounds; ++round) {
      const std::string name = folder + "/out-" + std::to_string(k) + "-" + std::to_string(round) + ".csv";
      ExportTarget target(name);
      if (!target.open() || !target.append(name) || !target.commit())
        failures[k] = name + " : " + target.reason();
    }
  });
  ::umask(previous);
  for (const std::string& failure : failures)
    QVERIFY2(failure.empty(), failure.c_str());
  const std::vector<std::string> names = namesIn(folder);
  QCOMPARE(int(names.size()), kThreads * kRounds);
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    QCOMPARE(contentOf(path), path);  // whole, and its own
    struct stat status {};
    QCOMPARE(::stat(path.c_str(), &status), 0);
    QCOMPARE(int(status.st_mode & 07777), 0640);
  }
  std::filesystem::remove_all(folder);
}

void TestExportTarget::interruptionRemovesEveryTemporary() {
  // A process with outputs open on several threads at once, ended by SIGTERM: none of their
  // temporary files is left, and the files they were to replace are as they were.
  const std::string folder = freshFolder("interrupted");
  for (int k = 0; k < kThreads; ++k)
    std::ofstream(folder + "/out-" + std::to_string(k) + ".csv") << "before";
  const pid_t child = ::fork();
  QVERIFY(child >= 0);
  if (child == 0) {
    removeTemporariesOnInterrupt();
    std::vector<std::unique_ptr<ExportTarget>> targets(kThreads);
    sideBySide([&](int k) {
      targets[k] = std::make_unique<ExportTarget>(folder + "/out-" + std::to_string(k) + ".csv");
      if (!targets[k]->open() || !targets[k]->append("half"))
        ::_exit(3);
    });
    // Every temporary file is there when the signal comes.
    if (int(namesIn(folder).size()) != 2 * kThreads)
      ::_exit(4);
    ::raise(SIGTERM);
    ::_exit(5);
  }
  int status = 0;
  QCOMPARE(::waitpid(child, &status, 0), child);
  QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM,
           qPrintable(QStringLiteral("exit %1").arg(WIFEXITED(status) ? WEXITSTATUS(status) : -1)));
  const std::vector<std::string> names = namesIn(folder);
  std::ostringstream left;
  for (const std::string& name : names)
    left << name << ' ';
  QVERIFY2(int(names.size()) == kThreads, left.str().c_str());
  for (int k = 0; k < kThreads; ++k)
    QCOMPARE(contentOf(folder + "/out-" + std::to_string(k) + ".csv"), std::string("before"));
  std::filesystem::remove_all(folder);
}

QTEST_APPLESS_MAIN(TestExportTarget)
#include "test_export_target.moc"
