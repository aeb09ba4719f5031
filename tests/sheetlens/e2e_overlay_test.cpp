// End to end: a generated paper of choice questions is scanned by the real Pagewright under
// scanhost; each recognised sheet is then shown as the review page shows it, every result
// picture with an answer-sheet overlay fed from the sheet's record, in a window of a real X
// server. The screen's pixels must show green on the edges of every cell the ground truth
// lists as chosen, and magenta on every cell of a question left blank.
#include <QDir>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QtTest>

#include <algorithm>
#include <map>

#include "scanned_batch.h"

namespace {

const QRgb kGreen = qRgb(0, 255, 0);
const QRgb kMagenta = qRgb(255, 0, 255);

// A cell's rectangle on the screen: its edges in picture pixels (right and bottom inclusive),
// each scaled and truncated.
QRect scaledCell(const pw::List<int64_t>& g, double scale, int offsetX) {
  const auto t = [scale](int64_t v) { return int(double(v) * scale); };
  return QRect(QPoint(t(g[1]), t(g[2])), QPoint(t(g[1] + g[3] - 1), t(g[2] + g[4] - 1))).translated(offsetX, 0);
}

struct EdgeCheck {
  QString what;
  QRect rect;  // scaled rectangle in window pixels
  QRgb colour;
  bool mustBe;  // true: every edge pixel has the colour; false: none has it
};

}  // namespace

class OverlayEndToEndTest : public QObject {
  Q_OBJECT

 private slots:
  void recognisedSheetsOnScreen();

 private:
  QImage grabScreen(QQuickView& view);
  static QStringList failedChecks(const QImage& shot, const std::vector<EdgeCheck>& checks);
};

QImage OverlayEndToEndTest::grabScreen(QQuickView& view) {
  // The screen as the X server shows it, cut to the window.
  const QPoint at = view.mapToGlobal(QPoint(0, 0));
  return view.screen()
      ->grabWindow(0, at.x(), at.y(), view.width(), view.height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

QStringList OverlayEndToEndTest::failedChecks(const QImage& shot, const std::vector<EdgeCheck>& checks) {
  QStringList failed;
  for (const EdgeCheck& c : checks) {
    const QRect& r = c.rect;
    const int mx = (r.left() + r.right()) / 2, my = (r.top() + r.bottom()) / 2;
    for (const QPoint& e : {QPoint(r.left(), my), QPoint(r.right(), my), QPoint(mx, r.top()), QPoint(mx, r.bottom())}) {
      const bool has = shot.valid(e) && (shot.pixel(e) & 0xffffff) == (c.colour & 0xffffff);
      if (has != c.mustBe) {
        const QRgb got = shot.valid(e) ? shot.pixel(e) : 0;
        failed << QString("%1: pixel (%2, %3) is rgb(%4, %5, %6)")
                      .arg(c.what)
                      .arg(e.x())
                      .arg(e.y())
                      .arg(qRed(got))
                      .arg(qGreen(got))
                      .arg(qBlue(got));
        break;
      }
    }
  }
  return failed;
}

void OverlayEndToEndTest::recognisedSheetsOnScreen() {
  pw::sheetgen::Options o;
  o.seed = 38;
  o.sheets = 3;
  o.pages = 2;
  o.judgeTypes = {1, 2};
  o.perType = 4;
  std::string error;
  auto batch = pwtest::scanGeneratedBatch("sheetlens-overlay", o, error);
  QVERIFY2(batch, error.c_str());
  QVERIFY2(batch->exitCode == 0, batch->log.c_str());
  QCOMPARE(batch->sheets.size(), batch->truth.Sheets.size());

  const QString artifacts = qEnvironmentVariable("PW_TEST_ARTIFACTS");
  QQuickView view;
  view.engine()->addImportPath(qEnvironmentVariable("PW_QML_DIR"));
  view.setResizeMode(QQuickView::SizeViewToRootObject);
  view.setSource(QUrl("qrc:/e2e_overlay.qml"));
  QVERIFY2(view.status() == QQuickView::Ready, qPrintable(view.errors().isEmpty() ? "" : view.errors()[0].toString()));
  QQuickItem* root = view.rootObject();
  const QRect screen = view.screen()->geometry();

  int chosenCells = 0, blankQuestions = 0, sheetNo = 0;
  for (const pwtest::ScannedSheet& sheet : batch->sheets) {
    ++sheetNo;
    QVERIFY2(sheet.readError.empty(), sheet.readError.c_str());
    QVERIFY(sheet.truth != nullptr);
    const pw::ResultInfo& rec = sheet.result;

    // Pictures side by side, scaled to fit the screen.
    QVariantList urls, widths;
    std::vector<int> offsets;
    int total = 0, tallest = 0;
    for (size_t i = 0; i < sheet.pictures.size(); ++i) {
      const int w = int(rec.PageRange[i * 3 + 1]), h = int(rec.PageRange[i * 3 + 2]);
      QVERIFY(QFile::exists(QString::fromStdString(sheet.pictures[i])));
      urls << QUrl::fromLocalFile(QString::fromStdString(sheet.pictures[i]));
      widths << w;
      total += w;
      tallest = std::max(tallest, h);
    }
    const double scale = std::min((screen.width() - 20.0) / total, (screen.height() - 20.0) / tallest);
    for (size_t i = 0, x = 0; i < sheet.pictures.size(); ++i) {
      offsets.push_back(int(x));
      x += size_t(std::ceil(widths[int(i)].toInt() * scale));
    }
    root->setProperty("scale", scale);
    root->setProperty("pictureWidths", widths);
    root->setProperty("pictures", urls);
    root->setProperty("recordText", QString::fromStdString(pwtest::readText(sheet.recordPath)));

    // What the screen must show, from the ground truth and the cells' places in the record.
    std::map<std::string, const pw::SubjectResultInfo*> byName;
    for (const auto& s : rec.SubjectResult) byName[s.SubjectName] = &s;
    std::vector<EdgeCheck> checks;
    for (const auto& q : sheet.truth->Questions) {
      const auto it = byName.find(q.Number);
      QVERIFY2(it != byName.end(), q.Number.c_str());
      const auto& cells = it->second->GridDetail;
      const bool blank = q.Cells.empty();
      blankQuestions += blank;
      for (size_t k = 0; k < cells.size(); ++k) {
        const auto& g = cells[k].GridRange;
        QVERIFY2(g.size() == 5, q.Number.c_str());
        const int page = int(g[0]);
        QVERIFY(page >= 0 && page < int(offsets.size()));
        const QRect r = scaledCell(g, scale, offsets[size_t(page)]);
        const bool chosen = std::find(q.Cells.begin(), q.Cells.end(), int64_t(k)) != q.Cells.end();
        const QString what = QString("sheet %1 question %2 cell %3").arg(sheetNo).arg(q.Number.c_str()).arg(k);
        if (chosen) {
          checks.push_back({what + " (chosen)", r, kGreen, true});
          ++chosenCells;
        } else if (blank) {
          checks.push_back({what + " (blank question)", r, kMagenta, true});
        } else {
          checks.push_back({what + " (answered question)", r, kMagenta, false});
        }
      }
    }

    if (!view.isVisible()) {
      view.setPosition(0, 0);
      view.show();
      QVERIFY(QTest::qWaitForWindowExposed(&view));
    }
    // The X server shows the new frame some time after it is rendered: look until it does.
    QImage shot;
    QStringList failed;
    QElapsedTimer waited;
    waited.start();
    do {
      QTest::qWait(100);
      shot = grabScreen(view);
      failed = failedChecks(shot, checks);
    } while (!failed.isEmpty() && waited.elapsed() < 20000);

    if (!artifacts.isEmpty()) {
      QDir().mkpath(artifacts);
      shot.save(QDir(artifacts).filePath(sheetNo == 1 ? "overlay.png" : QString("overlay-%1.png").arg(sheetNo)));
    }
    QVERIFY2(!shot.isNull() && shot.size() == view.size(), "no screenshot of the window");
    QVERIFY2(failed.isEmpty(), qPrintable(failed.mid(0, 10).join('\n')));
  }
  // The batch held what the test is about.
  QVERIFY(chosenCells > 0);
  QVERIFY2(blankQuestions > 0, "no question was left blank: choose another seed");
}

QTEST_MAIN(OverlayEndToEndTest)
#include "e2e_overlay_test.moc"
