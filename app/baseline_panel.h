#pragma once

class QLabel;
class QTableWidget;
struct BaselineView;

// Fills the "Référence" tab: which reference the image is compared with (its date, its file, and
// how it came to be), then each quantity against it with its criterion, in red beyond the
// tolerance, the quantities one of them lacks, and the exposure settings that differ. Without a
// comparison it says why there is none (the view's note).
void fillBaselineTable(QTableWidget* table, QLabel* title, const BaselineView& view);
