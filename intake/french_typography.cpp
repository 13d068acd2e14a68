#include "french_typography.h"

namespace {

constexpr QChar kNoBreakSpace(0x00A0);

bool isHighPunctuation(QChar c) {
    return c == QLatin1Char(':') || c == QLatin1Char(';') || c == QLatin1Char('!') || c == QLatin1Char('?');
}

// A high punctuation mark that French spaces: followed by a blank or the end of the text, so that
// "08:00", "https://" and "?x=1" are not read as French punctuation.
bool endsAWord(const QString& text, int i) {
    return i + 1 >= text.size() || text.at(i + 1).isSpace() || text.at(i + 1) == QLatin1Char(')');
}

}  // namespace

QString frenchTypography(const QString& text) {
    QString out;
    out.reserve(text.size() + 8);
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char(' ') && i + 1 < text.size()) {
            const QChar next = text.at(i + 1);
            if ((isHighPunctuation(next) && endsAWord(text, i + 1)) || next == QChar(0x00BB)) {
                out += kNoBreakSpace;
                continue;
            }
        }
        if (c == QChar(0x00BB) && !out.isEmpty() && !out.back().isSpace()) out += kNoBreakSpace;
        out += c;
        if (c == QChar(0x00AB)) {
            // The space after it, be it already a no-break one: typeset twice, a text stays the same.
      if (i + 1 < text.size() && (text.at(i + 1) == QLatin1Char(' ') || text.at(i + 1) == kNoBreakSpace)) ++i;
            if (i + 1 < text.size()) out += kNoBreakSpace;
        }
    }
    return out;
}

std::string frenchTypography(const std::string& utf8) {
    return frenchTypography(QString::fromStdString(utf8)).toStdString();
}
