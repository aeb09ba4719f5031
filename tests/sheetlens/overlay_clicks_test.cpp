// Clicks and hover on the overlay in a real Quick window, by QTest mouse events: the selection
// rules of each click mode, what selChanged carries, and a receiver that replaces the records
// while the click is being handled. Built with AddressSanitizer.
#include <QQmlEngine>
#include <QQuickView>
#include <QtTest>

#include "overlay_fixtures.h"
#include "paperchecker.h"

using namespace sheetlens_test;

class OverlayClicksTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void clicks_data();
  void clicks();
  void hoverCursor();
  void receiverReassignsViewInfo();

 private:
  // Item position of cell i of row(0, 50, n) (cells 40 x 30 at x 20 + 60 i), at the item's scale:
  // its middle, its top-left and bottom-right corners, and one pixel beyond the latter.
  QPoint cellPoint(int i, char where) const;
  void runActions(const QString& actions);

  QQuickView* view = nullptr;
  PaperChecker* item = nullptr;
  QStringList signals_;
};

void OverlayClicksTest::initTestCase() {
  view = new QQuickView;
  view->resize(800, 600);
  view->show();
  QVERIFY(QTest::qWaitForWindowExposed(view));
}

void OverlayClicksTest::init() {
  item = new PaperChecker(view->contentItem());
  item->setSize(QSizeF(700, 300));
  item->setScanBoxVisible(1);
  signals_.clear();
  connect(item, &PaperChecker::selChanged, this,
          [this](int s, int a, int r) { signals_ << QStringLiteral("(%1,%2,%3)").arg(s).arg(a).arg(r); });
}

void OverlayClicksTest::cleanup() {
  delete item;
  item = nullptr;
}

QPoint OverlayClicksTest::cellPoint(int i, char where) const {
  const QRect r = PaperChecker::scaledRect(QRect(20 + 60 * i, 50, 40, 30), item->scaleInfo());
  switch (where) {
    case 'g':
      return r.topLeft();
    case 'e':
      return r.bottomRight();
    case 'f':
      return r.bottomRight() + QPoint(1, 1);
    default:
      return r.center();
  }
}

// Actions, separated by spaces:
//   L3, R3, M3  click cell 3 with the left, right or middle button
//   3>1         press on cell 3, release on cell 1
//   3~          press on cell 3, move out of it and back, release
//   g3, e3, f3  left click on cell 3's top-left corner, bottom-right corner, one pixel beyond
//   x           left click between the cells;  c  left click on the item's corner (0, 0)
void OverlayClicksTest::runActions(const QString& actions) {
  const QPoint between(5, 200);
  for (const QString& a : actions.split(' ', Qt::SkipEmptyParts)) {
    const QChar first = a.at(0);
    if (a == "x" || a == "c") {
      QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, a == "x" ? between : QPoint(0, 0));
    } else if (first == 'L' || first == 'R' || first == 'M') {
      const Qt::MouseButton b = first == 'L' ? Qt::LeftButton : first == 'R' ? Qt::RightButton : Qt::MiddleButton;
      QTest::mouseClick(view, b, Qt::NoModifier, cellPoint(a.mid(1).toInt(), 'm'));
    } else if (first == 'g' || first == 'e' || first == 'f') {
      QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, cellPoint(a.mid(1).toInt(), first.toLatin1()));
    } else if (a.contains('>')) {
      const QStringList cells = a.split('>');
      QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, cellPoint(cells[0].toInt(), 'm'));
      QTest::mouseMove(view, cellPoint(cells[1].toInt(), 'm'));
      QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, cellPoint(cells[1].toInt(), 'm'));
    } else if (a.endsWith('~')) {
      const QPoint p = cellPoint(a.chopped(1).toInt(), 'm');
      QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, p);
      QTest::mouseMove(view, between);
      QTest::mouseMove(view, p + QPoint(2, 1));
      QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, p + QPoint(2, 1));
    } else {
      QFAIL(qPrintable("unknown action " + a));
    }
  }
}

void OverlayClicksTest::clicks_data() {
  QTest::addColumn<QString>("view");
  QTest::addColumn<double>("scale");
  QTest::addColumn<QString>("actions");
  QTest::addColumn<QString>("emitted");
  QTest::addColumn<QString>("selection");

  const QString single = "view([q(1, row(0, 50, 3), [])], [[0]])";
  QTest::newRow("mode 1: select, move, clear") << single << 1.0 << "L0 L2 L2"
                                               << "(0,0,-1) (0,2,0) (0,-1,2)"
                                               << "sel= other=-1";
  QTest::newRow("mode 1, two selected: the lower clears both, reports one")
      << "view([q(1, row(0, 50, 3), [0, 2], [0, 2])], [[0]])" << 1.0 << "L0"
      << "(0,-1,0)"
      << "sel= other=-1";
  QTest::newRow("mode 1, two selected: the upper stays")
      << "view([q(1, row(0, 50, 3), [0, 2], [0, 2])], [[0]])" << 1.0 << "L2"
      << "(0,2,0)"
      << "sel=2 other=-1";
  QTest::newRow("mode 1: otherSel is what goes")
      << "view([q(1, row(0, 50, 2).concat([[1, 0, 0, 9, 9]]), [2])], [[0]])" << 1.0 << "L1 L0"
      << "(0,1,2) (0,0,1)"
      << "sel=0 other=-1";
  QTest::newRow("judge type 13: the praise flag stays, other cells replace each other")
      << "view([q(13, row(0, 50, 4), [0, 2])], [[0]])" << 1.0 << "L3 L0"
      << "(0,3,2) (0,-1,0)"
      << "sel=3 other=-1";
  QTest::newRow("judge type 13: the praise flag is added on its own")
      << "view([q(13, row(0, 50, 4), [2])], [[0]])" << 1.0 << "L0"
      << "(0,0,-1)"
      << "sel=0,2 other=-1";
  QTest::newRow("judge type 13 leaves otherSel alone")
      << "view([q(13, row(0, 50, 2).concat([[1, 0, 0, 9, 9]]), [2])], [[0]])" << 1.0 << "L1"
      << "(0,1,-1)"
      << "sel=1 other=2";
  QTest::newRow("mode 2 toggles") << "view([q(2, row(0, 50, 3).concat([[1, 0, 0, 9, 9]]), [1, 3])], [[0]])" << 1.0
                                  << "L0 L1 L0"
                                  << "(0,0,-1) (0,-1,1) (0,-1,0)"
                                  << "sel= other=-1";
  QTest::newRow("mode 2, judge type 3 toggles") << "view([q(3, row(0, 50, 2), [1])], [[0]])" << 1.0 << "L1 L0"
                                                << "(0,-1,1) (0,0,-1)"
                                                << "sel=0 other=-1";

  const QString bar = R"((function (cells, sel, s1, s2) {
      var s = q(0, cells, sel);
      s.grid_split1 = s1; s.grid_split2 = s2;
      return view([s], [[0]]);
    }))";
  QTest::newRow("mode 3, two groups: one cell per group") << bar + "(row(0, 50, 8), [1, 6], 4, -1)" << 1.0 << "L5 L2 L2"
                                                          << "(0,5,6) (0,2,1) (0,-1,2)"
                                                          << "sel=5 other=-1";
  QTest::newRow("mode 3, three groups") << bar + "(row(0, 50, 9), [1], 3, 6)" << 1.0 << "L7 L4 L8"
                                        << "(0,7,-1) (0,4,-1) (0,8,7)"
                                        << "sel=1,4,8 other=-1";
  QTest::newRow("mode 3: a selection here and otherSel in the group both go, remove carries otherSel")
      << bar + "(row(0, 50, 6).concat([[1, 0, 0, 9, 9]]), [4, 6], 3, -1)" << 1.0 << "L5"
      << "(0,5,6)"
      << "sel=5 other=-1";
  QTest::newRow("mode 3: otherSel of another group stays")
      << bar + "(row(0, 50, 3).concat([[1, 0, 0, 9, 9]]), [0, 3], 3, -1)" << 1.0 << "L1"
      << "(0,1,0)"
      << "sel=1 other=3";

  QTest::newRow("press and release on different cells: nothing") << single << 1.0 << "0>1 1>0"
                                                                 << ""
                                                                 << "sel= other=-1";
  QTest::newRow("a move outside between press and release: one click") << single << 1.0 << "1~"
                                                                       << "(0,1,-1)"
                                                                       << "sel=1 other=-1";
  QTest::newRow("right and middle buttons click alike") << single << 1.0 << "R0 M2 R2"
                                                        << "(0,0,-1) (0,2,0) (0,-1,2)"
                                                        << "sel= other=-1";
  QTest::newRow("between the cells: nothing") << single << 1.0 << "x"
                                              << ""
                                              << "sel= other=-1";
  QTest::newRow("mode 0, judge type 4: no clicks") << "view([q(4, row(0, 50, 2), [])], [[0]])" << 1.0 << "L0 L1"
                                                   << ""
                                                   << "sel= other=-1";
  QTest::newRow("mode 0, marked online: no clicks")
      << "(function () { var s = q(1, row(0, 50, 2), [1]); s.marker = { mark_status: 1, marker: [] };"
         "  return view([s], [[0]]); })()"
      << 1.0 << "L0 L1"
      << ""
      << "sel=1 other=-1";
  QTest::newRow("no pages: no clicks") << "view([q(1, row(0, 50, 2), [])], [[]])" << 1.0 << "L0"
                                       << ""
                                       << "";

  // The scaled rectangle with its edges is what is hit.
  QTest::newRow("scale 0.5: corners hit, one beyond does not")
      << "view([q(2, row(0, 50, 3), [])], [[0]])" << 0.5 << "e0 g1 f2"
      << "(0,0,-1) (0,1,-1)"
      << "sel=0,1 other=-1";
  QTest::newRow("scale 1.5: corners hit, one beyond does not")
      << "view([q(2, row(0, 50, 3), [])], [[0]])" << 1.5 << "g0 e1 f2"
      << "(0,0,-1) (0,1,-1)"
      << "sel=0,1 other=-1";
  QTest::newRow("a cell far beyond any picture")
      << "view([q(2, row(0, 50, 2).concat([[0, 4e9, 4e9, 2147483647, 2147483647]]), [])], [[0]])" << 1.5 << "L0 c x"
      << "(0,0,-1)"
      << "sel=0 other=-1";
  // A cell without a rectangle has no box, not even a dot in the corner.
  QTest::newRow("a cell without a rectangle is never hit")
      << "view([q(1, row(0, 50, 2).concat([null]), [2])], [[0]])" << 0.5 << "c L0"
      << "(0,0,2)"
      << "sel=0 other=-1";
}

void OverlayClicksTest::clicks() {
  QFETCH(QString, view);
  QFETCH(double, scale);
  QFETCH(QString, actions);
  QFETCH(QString, emitted);
  QFETCH(QString, selection);

  QQmlEngine* engine = this->view->engine();
  const QString pages = view.endsWith("[[]])") ? "[]" : "[0]";
  item->setScaleInfo(scale);
  item->setPagesInfo(evaluate(*engine, pages));
  item->setViewInfo(evaluate(*engine, view));
  runActions(actions);
  QCOMPARE(signals_.join(' '), emitted);
  QCOMPARE(selectionText(*item), selection);
}

void OverlayClicksTest::hoverCursor() {
  QQmlEngine* engine = view->engine();
  item->setPagesInfo(evaluate(*engine, "[0]"));
  // A clickable question in the first row, one of judge type 4 (mode 0) at height 150.
  item->setViewInfo(evaluate(*engine, "view([q(1, row(0, 50, 2), []), q(4, row(0, 150, 2), [])], [[0, 1]])"));
  QTest::mouseMove(view, QPoint(600, 250));
  QCOMPARE(item->cursor().shape(), Qt::ArrowCursor);
  QTest::mouseMove(view, cellPoint(1, 'm'));
  QTRY_COMPARE(item->cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseMove(view, QPoint(40, 165));  // a mode 0 cell
  QTRY_COMPARE(item->cursor().shape(), Qt::ArrowCursor);
  QTest::mouseMove(view, cellPoint(0, 'e'));
  QTRY_COMPARE(item->cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseMove(view, QPoint(750, 500));  // out of the item: leave sets the arrow
  QTRY_COMPARE(item->cursor().shape(), Qt::ArrowCursor);
  // Coming back in is a hover enter (arrow); the first move inside tests the cells again.
  QTest::mouseMove(view, cellPoint(0, 'm'));
  QTest::mouseMove(view, cellPoint(0, 'm') + QPoint(1, 1));
  QTRY_COMPARE(item->cursor().shape(), Qt::PointingHandCursor);
  // The records change without a mouse move: the next move tests the new ones.
  item->setViewInfo(evaluate(*engine, "view([q(4, row(0, 50, 2), [])], [[0]])"));
  QTest::mouseMove(view, cellPoint(0, 'm') + QPoint(1, 0));
  QTRY_COMPARE(item->cursor().shape(), Qt::ArrowCursor);
}

void OverlayClicksTest::receiverReassignsViewInfo() {
  // The page answers a click by building the view object again and telling the overlay; the
  // click handling must not touch the records it had before the signal.
  QQmlEngine* engine = view->engine();
  item->setPagesInfo(evaluate(*engine, "[0]"));
  const QString first = "view([q(1, row(0, 50, 3), [2]), q(2, row(0, 100, 2), [])], [[0, 1]])";
  item->setViewInfo(evaluate(*engine, first));
  int calls = 0;
  connect(item, &PaperChecker::selChanged, this, [&, engine](int s, int a, int r) {
    ++calls;
    // Many more records than before, so the storage moves.
    QString subjects, entries;
    for (int i = 0; i < 40; ++i) {
      subjects += QStringLiteral("q(1, row(0, 50, 3), [%1]),").arg(i == 0 ? a : 1);
      entries += QStringLiteral("%1,").arg(i);
    }
    item->setViewInfo(evaluate(*engine, QStringLiteral("view([%1], [[%2]])").arg(subjects, entries)));
    item->updatePage(s, r < 0 ? 0 : r, true, 7);
  });
  QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, cellPoint(0, 'm'));
  QCOMPARE(calls, 1);
  QCOMPARE(signals_.join(' '), QString("(0,0,2)"));
  QCOMPARE(int(item->overlays().size()), 40);
  // updatePage(0, 2, true, 7) on the new records: subject 0 had cell 0 selected by the page.
  QCOMPARE(selectionText(*item).section(" | ", 0, 1), QString("sel=0,2 other=7 | sel=1 other=-1"));

  // The next click works on the new records.
  QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, cellPoint(1, 'm'));
  QCOMPARE(signals_.join(' '), QString("(0,0,2) (0,1,0)"));
}

QTEST_MAIN(OverlayClicksTest)
#include "overlay_clicks_test.moc"
