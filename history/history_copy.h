#pragma once

#include "history_database.h"

#include <cstddef>
#include <string>

// What a copy of a history wrote and how it was checked.
struct HistoryCopyCheck {
  std::size_t images = 0;   // records copied, each found again in the copy
  std::size_t marks = 0;    // references marked by hand, each found again
  std::size_t comments = 0; // comments or corrective actions, each found again as it was
  std::size_t compared = 0; // records compared value by value with their copy
  std::size_t judgments = 0; // judgments copied, the earlier ones of an image judged again too
  std::size_t units = 0;     // units of the register whose settings were copied
};

// Copies every record (with its circles, every judgment with its criteria, and the moment it was
// first written), the register's site, name, periodicity, service and nodes of each unit,
// every comment and every reference marked by hand of one history into another, an SQLite file into a
// PostgreSQL database or back; a record of the same UID already there is replaced. Then checks
// the copy: every record, comment and mark found again, and a sample of records (the first, the last and
// about 100 between) equal to their originals value by value. False, with the reason, otherwise.
bool copyHistory(HistoryDatabase& from, HistoryDatabase& to, HistoryCopyCheck& check, std::string& problem);

// Whether two records hold the same values (a missing figure equals a missing figure); the first
// value that differs is named in `difference`. Whether an image is its plate's first reference is
// not a value of its own: a copy into a history that has earlier images may change it.
bool sameRecord(const ImageRecord& a, const ImageRecord& b, std::string& difference);
