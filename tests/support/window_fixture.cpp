/*
 * Isolates a main window in a temporary folder by redirecting the working directory and two XDG
 * variables before the window exists. Tests write their ROI files and settings first, then call
 * window() or show(), which create the window on first use. Destruction removes the window and the
 * folder and restores the rest.
 */
#include "window_fixture.h"

#include "falvane_window.h"

#include <QDir>
#include <QTest>

#include <fstream>
#include <stdexcept>

WindowFixture::WindowFixture()
    : folder(makeTempFolder()),
      previousFolder(QDir::currentPath()),
      dataHome("XDG_DATA_HOME", QByteArray::fromStdString(folder + "/data")),
      configHome("XDG_CONFIG_HOME", QByteArray::fromStdString(folder + "/config")) {
  QDir(QString::fromStdString(folder)).mkdir(QStringLiteral("ROIs"));
  QDir::setCurrent(QString::fromStdString(folder));
}

WindowFixture::~WindowFixture() {
  // The window goes first, while its folder and environment are still in place. The variables are
  // put back after this body, by the members' own destructors.
  main.reset();
  QDir::setCurrent(previousFolder);
  QDir(QString::fromStdString(folder)).removeRecursively();
}

void WindowFixture::writeRoiFile(const std::string& name, const std::string& content) const {
  std::ofstream out(folder + "/ROIs/" + name, std::ios::binary);
  out << content;
  // A failed open also leaves the stream in a failed state, so this check covers it too.
  if (!out)
    throw std::runtime_error("cannot write ROI file " + name);
}

std::string WindowFixture::writeImage(const std::string& name, const DicomFixture& image) const {
  const std::string file = path(name);
  image.write(file);
  return file;
}

void WindowFixture::writeSettings(const std::string& content) const {
  QDir().mkpath(QString::fromStdString(folder + "/config/falvane"));
  std::ofstream out(folder + "/config/falvane/falvane.ini", std::ios::binary);
  out << content;
  if (!out)
    throw std::runtime_error("cannot write the settings file");
}

FalvaneUI& WindowFixture::window() {
  if (!main)
    main = std::make_unique<FalvaneUI>();
  return *main;
}

void WindowFixture::show() {
  window().show();
  if (!QTest::qWaitForWindowExposed(main.get()))
    throw std::runtime_error("the window was not shown");
}
