#pragma once

#include <QProcess>
#include <QtTest>

#include <unistd.h>

#include <filesystem>
#include <string>

// A tmpfs of a given size mounted at a folder for the life of the object, to fill a disk for
// real. Mounting needs root: a test skips without it, except in CI, which runs as root.
class SmallFileSystem {
public:
  SmallFileSystem(std::string folder, const QString& size) : where(std::move(folder)) {
    std::filesystem::create_directories(where);
    mounted = ::geteuid() == 0 &&
              QProcess::execute(QStringLiteral("mount"), {"-t", "tmpfs", "-o", QStringLiteral("size=") + size, "tmpfs",
                                                          QString::fromStdString(where)}) == 0;
  }
  // Lazily: a process of the test may still hold a file there.
  ~SmallFileSystem() {
    if (mounted)
      QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), QString::fromStdString(where)});
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool isMounted() const { return mounted; }
  // Changes its options, such as its size or its number of files ("nr_inodes=100").
  bool remount(const QString& options) const {
    return QProcess::execute(QStringLiteral("mount"), {"-o", QStringLiteral("remount,") + options,
                                                       QString::fromStdString(where)}) == 0;
  }
  const std::string& folder() const { return where; }

private:
  std::string where;
  bool mounted = false;
};

#define SMALL_FILE_SYSTEM_OR_SKIP(disk)                                  \
  do {                                                                   \
    if (!(disk).isMounted()) {                                           \
      if (qgetenv("CI") == "true")                                       \
        QFAIL("CI runs as root: a small file system must be mounted");   \
      QSKIP("a small file system needs root");                           \
    }                                                                    \
  } while (false)
