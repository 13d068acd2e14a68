#include "falvane_error.h"

#include <new>

QString userText(const FalvaneError& error) { return QString::fromStdString(error.message()); }

QString userText(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const FalvaneError& error) {
    return userText(error);
  } catch (const std::bad_alloc&) {
    // A damaged size that passed every check still must not read as an unknown error.
    return QStringLiteral("Mémoire insuffisante pour lire cette image.");
  } catch (...) {
    return QStringLiteral("Une erreur inconnue est survenue.");
  }
}
