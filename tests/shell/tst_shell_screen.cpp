// Smoke test in a real X server: the probe's window in the header colour of images/oem.ini
// with its banner, grabbed by tools/screenshot.

#include "appfolder.h"

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QSet>
#include <QTest>
#include <QThread>

class ShellScreenTest : public QObject {
  Q_OBJECT
 private slots:
  void windowInHeaderColour();
};

namespace {

struct Counts {
  int header = 0;
  int banner = 0;
  int colours = 0;
};

Counts count(const QImage& image, QRgb header, QRgb banner) {
  Counts c;
  QSet<QRgb> seen;
  const QImage img = image.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < img.height(); ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      const QRgb px = line[x] & 0xffffff;
      if (seen.size() < 64) seen.insert(px);
      if (px == (header & 0xffffff))
        ++c.header;
      else if (px == (banner & 0xffffff))
        ++c.banner;
    }
  }
  c.colours = seen.size();
  return c;
}

}  // namespace

void ShellScreenTest::windowInHeaderColour() {
  if (qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("offscreen")) QSKIP("needs a real X server (PW_XVFB=1)");
  AppFolder f;
  QVERIFY(f.ok());
  f.writeModules(QStringLiteral("window"));
  f.writeFile("images/oem.ini", QStringLiteral("[text]\nbanner=阅卷助手\nbanner_color=#f0e010\nbanner_font_px=72\n"
                                               "[style]\ntop_bar_color=#2a7ab0\n")
                                    .toUtf8());
  RunResult r;
  auto p = f.start();
  QVERIFY2(AppFolder::waitForProbe(*p, &r), qPrintable(r.err));
  QCOMPARE(r.probe.value("oem").toObject().value("top_bar_color").toString(), QStringLiteral("#2a7ab0"));

  // The window is drawn once the probe reports; the X server may still be a step behind, so
  // the grab is repeated until the colours show or the limit is reached.
  const QString png = f.root() + "/screen.png";
  Counts c;
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 30000) {
    QProcess grab;
    grab.start(QStringLiteral(SHELL_SCREENSHOT_TOOL), {png});
    QVERIFY(grab.waitForFinished(30000));
    QVERIFY2(grab.exitCode() == 0, grab.readAllStandardError().constData());
    QImage image(png);
    QVERIFY(!image.isNull());
    c = count(image, qRgb(0x2a, 0x7a, 0xb0), qRgb(0xf0, 0xe0, 0x10));
    if (c.header >= 640 * 400 / 2 && c.banner > 50) break;
    QThread::msleep(200);
  }
  f.kill(*p);
  QVERIFY2(c.colours > 2, "the screenshot is blank");
  QVERIFY2(c.header >= 640 * 400 / 2, qPrintable(QString::number(c.header)));
  QVERIFY2(c.banner > 50, qPrintable(QString::number(c.banner)));
}

QTEST_GUILESS_MAIN(ShellScreenTest)
#include "tst_shell_screen.moc"
