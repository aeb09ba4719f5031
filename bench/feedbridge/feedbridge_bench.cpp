// The image-only bridge's page handler on a 200-dpi A4 colour JPEG of about 2 MB: write the
// temporary file, load it, halve it and save the numbered page. Target: 200 ms a page on one core.
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QJSEngine>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "scan_image_impl.h"

namespace {

QByteArray a4Page() {
  QImage img(1654, 2339, QImage::Format_RGB32);  // A4 at 200 dpi
  QRandomGenerator rng{7};
  for (int y = 0; y < img.height(); ++y) {
    QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      int n = int(rng.bounded(64u));
      row[x] = qRgb(qBound(0, 200 + n - x / 64, 255), qBound(0, 190 + n - y / 64, 255), qBound(0, 180 + n, 255));
    }
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  img.save(&buffer, "JPEG", 92);
  return bytes;
}

void BM_JpegPage(benchmark::State& state) {
  QTemporaryDir dir;
  QJSEngine engine;
  ScanImageImpl bridge;
  QJSValue config = engine.newObject();
  config.setProperty(QStringLiteral("TmpPath"), dir.path());
  config.setProperty(QStringLiteral("SavePath"), dir.path() + QStringLiteral("/save"));
  bridge.setConfig(config);
  static const QByteArray page = a4Page();
  state.counters["jpegBytes"] = double(page.size());
  for (auto _ : state) {
    bool saved = bridge.handlePage(reinterpret_cast<const uint8_t*>(page.constData()), size_t(page.size()),
                                   intptr_t(page.size()) + 200);
    if (!saved) state.SkipWithError("the page was not saved");
  }
}
BENCHMARK(BM_JpegPage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
