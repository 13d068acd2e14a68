#pragma once

class QLabel;
class QPlainTextEdit;
class QTableWidget;
struct BaselineView;

// Fills the "Référence" tab: the image's recorded verdict with the criteria it was judged with,
// which reference it is compared with (its date, its file, and how it came to be; for a
// reference, the note that says so), then each quantity against it with its criterion, in red
// beyond the tolerance, the quantities one of them lacks, and the exposure settings that differ.
// Without a comparison it says why there is none (the view's note).
void fillBaselineTable(QTableWidget* table, QLabel* title, QPlainTextEdit* judgment, const BaselineView& view);
