#pragma once

#include <QByteArray>
#include <QtGlobal>

// Sets an environment variable for the life of the object, then puts back what was there, even
// when the test fails half-way.
class ScopedEnvironment {
public:
  ScopedEnvironment(const char* variable, const QByteArray& value) : name(variable), previous(qgetenv(variable)) {
    qputenv(variable, value);
  }
  ~ScopedEnvironment() {
    if (previous.isNull())
      qunsetenv(name);
    else
      qputenv(name, previous);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
  const char* name;
  QByteArray previous;
};
