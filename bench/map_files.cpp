// The maps' PNG files against the encoder the program had before libpng (every row unfiltered,
// zlib at level 9): their size and the time to encode them, the same pixels for both.
//   falvane-bench-maps FOLDER_OF_MAPS
#include "uniformity_png.h"

#include <QDir>
#include <QImage>

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

// The zlib stream of the rows as the earlier encoder made it (the PNG chunks around it add the
// same few bytes to both).
std::string levelNineStream(int width, int height, const std::string& rgb) {
  std::string raw;
  for (int y = 0; y < height; ++y) {
    raw += '\0';
    raw.append(rgb, static_cast<std::size_t>(y) * width * 3, static_cast<std::size_t>(width) * 3);
  }
  uLongf size = compressBound(raw.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9);
  out.resize(size);
  return out;
}

template <typename Step>
double milliseconds(Step step) {
  const auto start = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: falvane-bench-maps FOLDER_OF_MAPS\n");
    return 2;
  }
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  long long ours = 0, before = 0;
  double oursMs = 0, beforeMs = 0;
  int maps = 0;
  for (const QString& name : folder.entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name)) {
    const QImage image = QImage(folder.filePath(name)).convertToFormat(QImage::Format_RGB888);
    if (image.isNull())
      continue;
    std::string rgb;
    for (int y = 0; y < image.height(); ++y)
      rgb.append(reinterpret_cast<const char*>(image.constScanLine(y)), static_cast<std::size_t>(image.width()) * 3);
    std::string file, stream;
    const PngContent content = name.endsWith(QStringLiteral("artefacts.png")) ? PngContent::SmallBlocks : PngContent::FlatAreas;
    oursMs += milliseconds([&] { file = encodePng(image.width(), image.height(), rgb, content); });
    beforeMs += milliseconds([&] { stream = levelNineStream(image.width(), image.height(), rgb); });
    ours += static_cast<long long>(file.size());
    before += static_cast<long long>(stream.size()) + 57;  // signature, IHDR, IDAT and IEND chunks
    ++maps;
  }
  if (maps == 0) {
    std::fprintf(stderr, "falvane-bench-maps: no map in %s\n", argv[1]);
    return 1;
  }
  const double ratio = static_cast<double>(ours) / static_cast<double>(before);
  std::printf("%d maps: %.1f KB each (level 9 without filter: %.1f KB), encoded in %.2f ms each (level 9: %.2f ms)\n", maps,
              ours / 1024.0 / maps, before / 1024.0 / maps, oursMs / maps, beforeMs / maps);
  std::printf("  %s  files %.2f x the level-9 encoder's <= 1.5\n", ratio <= 1.5 ? "met    " : "NOT MET", ratio);
  std::printf("  %s  encoding %.2f ms <= level 9 %.2f ms\n", oursMs <= beforeMs ? "met    " : "NOT MET", oursMs / maps,
              beforeMs / maps);
  return 0;
}
