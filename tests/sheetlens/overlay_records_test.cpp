// The overlay's records as the rebuild makes them from view objects, updatePage, and the
// painting of the records, checked pixel by pixel at three scales.
#include <QImage>
#include <QPainter>
#include <QtTest>

#include <cmath>

#include "overlay_fixtures.h"
#include "paperchecker.h"

using namespace sheetlens_test;

// Feeds script-made view objects to a PaperChecker and compares what comes out with fixed text or
// pixels. In most tests a page list and a view are evaluated in one shared script engine and
// assigned to a fresh item, whose records are then read as text through the fixture helpers or
// painted into an image at several scales. The rectangle scaling is checked alone first against
// literal numbers, because the box painting test uses the same function to find the pixels it
// samples. A fixture that does not evaluate ends the whole run through qFatal.
class OverlayRecordsTest : public QObject {
  Q_OBJECT

 private slots:
  // QtTest runs these private slots as tests, and a slot whose name ends in _data fills the table
  // for the slot of the same name without the suffix. Renaming one of a pair without the other
  // leaves QFETCH with no columns to read.
  void scaledRect_data();
  void scaledRect();
  void rebuild_data();
  void rebuild();
  void everyAssignmentNotifiesAndRebuilds();
  void updatePage_data();
  void updatePage();
  void paintBoxes_data();
  void paintBoxes();
  void paintStrokes();

 private:
  // Shared by all tests because script values belong to the engine that made them. As a member it
  // outlives the items, which are local to the test functions and may still hold such values when
  // they are destroyed.
  QJSEngine engine;
};

// The expected rectangles are given as two corner points because QRect's right and bottom are
// inclusive: left 20 with width 40 ends at 59, and 59 * 0.5 = 29.5 gives 29.
void OverlayRecordsTest::scaledRect_data() {
  QTest::addColumn<QRect>("cell");  // picture pixels: left, top, width, height
  QTest::addColumn<double>("scale");
  QTest::addColumn<QRect>("expected");  // from its left, top, right and bottom edge

  // Each edge is scaled and truncated on its own: right = (left + width - 1) * scale.
  QTest::newRow("0.5") << QRect(20, 50, 40, 30) << 0.5 << QRect(QPoint(10, 25), QPoint(29, 39));
  QTest::newRow("1") << QRect(20, 50, 40, 30) << 1.0 << QRect(QPoint(20, 50), QPoint(59, 79));
  QTest::newRow("1.5") << QRect(20, 50, 40, 30) << 1.5 << QRect(QPoint(30, 75), QPoint(88, 118));
  // The edges are 2.1, 2.7, 3.3 and 3.6, so the result is 2 pixels wide and 2 high. Scaling the
  // size instead would give 5 * 0.3 = 1.5, one pixel, and a different right edge.
  QTest::newRow("0.3 odd edges") << QRect(7, 9, 5, 4) << 0.3 << QRect(QPoint(2, 2), QPoint(3, 3));
  // The left edge is -1.5 and becomes -1, the top is -2.5 and becomes -2; rounding down would give
  // -2 and -3. The far edges are 6 * 0.5 = 3 and 4 * 0.5 = 2.
  QTest::newRow("negative corner truncates toward zero")
      << QRect(-3, -5, 10, 10) << 0.5 << QRect(QPoint(-1, -2), QPoint(3, 2));
  // Left and right are the same pixel, 4 * 1.5 = 6, so the result keeps a width and height of 1.
  QTest::newRow("one pixel") << QRect(4, 4, 1, 1) << 1.5 << QRect(QPoint(6, 6), QPoint(6, 6));
}

void OverlayRecordsTest::scaledRect() {
  QFETCH(QRect, cell);
  QFETCH(double, scale);
  QFETCH(QRect, expected);
  QCOMPARE(PaperChecker::scaledRect(cell, scale), expected);
}

// A view that gives records, assigned before every case so that the case also shows that the
// old records go.
static const char* kPreviousView = "view([q(1, row(0, 300, 2), [0])], [[0]])";

// A row holds the page list and the view as script source, and the full text of the records
// expected from them. In that text sel=2:1 means that cell 2 is selected and its box stands at
// position 1 in the record's box list; the two numbers part as soon as an earlier cell has no box.
void OverlayRecordsTest::rebuild_data() {
  QTest::addColumn<QString>("pages");
  QTest::addColumn<QString>("view");
  QTest::addColumn<QStringList>("records");

  const QString oneSingle = "view([q(1, row(0, 50, 2), [1], [0])], [[0]])";
  QTest::newRow("single choice, selection and recognised cell")
      << "[0]" << oneSingle
      << QStringList{
             "s=0 m=1 jt=1 other=-1 sel=1:1 boxes=0@0:20,50,40,30 1@0:80,50,40,30 strokes= "
             "rec=0@0:20,50,40,30 split=-1/-1"};

  // No pages or no view: no records.
  for (const char* pages : {"null", "undefined", "[]", "5", "'0'"})
    QTest::newRow(qPrintable(QString("pages %1").arg(pages))) << pages << oneSingle << QStringList{};
  QTest::newRow("view null") << "[0]"
                             << "null" << QStringList{};
  QTest::newRow("view undefined") << "[0]"
                                  << "undefined" << QStringList{};
  // The page number is the index into the view's images, so page 3 of a view with one image finds
  // no subject list and adds no record.
  QTest::newRow("picture without an images entry") << "[3]" << oneSingle << QStringList{};
  QTest::newRow("idx beyond the subjects") << "[0]"
                                           << "view([q(1, row(0, 50, 2), [1])], [[7]])" << QStringList{};

  // Records follow the page list, then each picture's subject list.
  QTest::newRow("order of pages and entries")
      << "[1, 0]"
      << "view([q(2, row(0, 50, 1), []), q(1, row(1, 50, 1), []), q(3, row(0, 90, 1), [0]), q(5, row(0, 130, 1), [])],"
         "     [[2, 3, 0], [1]])"
      << QStringList{"s=1 m=1 jt=1 other=-1 sel= boxes=0@1:20,50,40,30 strokes= rec= split=-1/-1",
                     "s=2 m=2 jt=3 other=-1 sel=0:0 boxes=0@0:20,90,40,30 strokes= rec= split=-1/-1",
                     "s=0 m=2 jt=2 other=-1 sel= boxes=0@0:20,50,40,30 strokes= rec= split=-1/-1"};

  // Cells on other pictures: a selected one becomes otherSel for the single-choice kinds (the
  // last one wins); box positions count only the shown cells.
  QTest::newRow("judge type 1, selection on another picture")
      << "[0]"
      << "view([q(1, [[0, 20, 50, 40, 30], [1, 20, 50, 40, 30], [0, 80, 50, 40, 30]], [1])], [[0]])"
      << QStringList{"s=0 m=1 jt=1 other=1 sel= boxes=0@0:20,50,40,30 2@0:80,50,40,30 strokes= rec= split=-1/-1"};
  // Cells 0 and 1 are both selected on picture 1, which is not shown. otherSel holds a single
  // index, so the later one, 1, remains. Cell 2 keeps its own index in the box list although it is
  // the first box there.
  QTest::newRow("judge type 0, last selection elsewhere wins")
      << "[0]"
      << "view([q(0, [[1, 20, 50, 40, 30], [1, 80, 50, 40, 30], [0, 140, 50, 40, 30]], [0, 1])], [[0]])"
      << QStringList{"s=0 m=1 jt=0 other=1 sel= boxes=2@0:140,50,40,30 strokes= rec= split=-1/-1"};
  // Cell 0 is selected on the hidden picture and leaves no trace in the record, since otherSel
  // stays -1 for this kind. Cell 2 is the second shown cell, hence 2:1.
  QTest::newRow("judge type 2 never has otherSel")
      << "[0]"
      << "view([q(2, [[1, 20, 50, 40, 30], [0, 20, 50, 40, 30], [0, 80, 50, 40, 30]], [0, 2])], [[0]])"
      << QStringList{"s=0 m=2 jt=2 other=-1 sel=2:1 boxes=1@0:20,50,40,30 2@0:80,50,40,30 strokes= rec= split=-1/-1"};

  // A cell the worker wrote without a rectangle (null, missing, too short) lies on no picture.
  QTest::newRow("cells without a rectangle")
      << "[0]"
      << "view([q(1, [null, [0, 20, 50, 40, 30], [0, 1, 2, 3], undefined], [0], [0, 1, 2, 3])], [[0]])"
      << QStringList{"s=0 m=1 jt=1 other=0 sel= boxes=1@0:20,50,40,30 strokes= rec=1@0:20,50,40,30 split=-1/-1"};
  // The selected cell 0 would otherwise be a candidate for otherSel, but a selection alone does
  // not make a record: without a box or a stroke on the picture there is none.
  QTest::newRow("only cells without a rectangle: no record")
      << "[0]"
      << "view([q(1, [null, [0, 1]], [0], [0])], [[0]])" << QStringList{};
  // With two cells the valid indexes are 0 and 1, so 5, -1 and 2 drop out and 1, 0 remain in the
  // order of the list, not sorted by cell.
  QTest::newRow("RecResult order, out-of-range entries skipped")
      << "[0]"
      << "view([q(1, row(0, 50, 2), [], [5, 1, -1, 0, 2])], [[0]])"
      << QStringList{
             "s=0 m=1 jt=1 other=-1 sel= boxes=0@0:20,50,40,30 1@0:80,50,40,30 strokes= "
             "rec=1@0:80,50,40,30 0@0:20,50,40,30 split=-1/-1"};
  // Left, -294967296, is held at the lower bound -268435456. Top, -4e9, wraps to 294967296 and is
  // held at 268435456, as are width and height. With these bounds the far edge is at most
  // 536870911, which still fits an int when the rebuild test paints it at scale 1.5.
  QTest::newRow("coordinates far beyond any picture are bounded")
      // 4e9 reads as the engine's 32-bit integer -294967296.
      << "[0]"
      << "view([q(1, [[0, 4e9, -4e9, 2147483647, 2147483647]], [0])], [[0]])"
      << QStringList{
             "s=0 m=1 jt=1 other=-1 sel=0:0 boxes=0@0:-268435456,268435456,268435456,268435456 strokes= "
             "rec= split=-1/-1"};
  QTest::newRow("RecResult null") << "[0]"
                                  << "view([q(1, row(0, 50, 1), [], null)], [[0]])"
                                  << QStringList{
                                         "s=0 m=1 jt=1 other=-1 sel= boxes=0@0:20,50,40,30 strokes= rec= split=-1/-1"};
  // Each picture that lists the question gives a record of its own, and both records carry the
  // boxes of both shown pictures. Cell 1 therefore counts as selected in the first record too,
  // rather than becoming its otherSel.
  QTest::newRow("the same question on two shown pictures")
      << "[0, 1]"
      << "view([q(1, [[0, 20, 50, 40, 30], [1, 80, 50, 40, 30]], [1])], [[0], [0]])"
      << QStringList{"s=0 m=1 jt=1 other=-1 sel=1:1 boxes=0@0:20,50,40,30 1@1:80,50,40,30 strokes= rec= split=-1/-1",
                     "s=0 m=1 jt=1 other=-1 sel=1:1 boxes=0@0:20,50,40,30 1@1:80,50,40,30 strokes= rec= split=-1/-1"};

  // Strokes: "draw" for one region, "draw_n" for region n; offsets by the region's corner; a
  // stroke of five numbers gives three points, one of a single number none.
  const QString marked = R"((function (jt, status, ranges, info, cells) {
      var s = q(jt, cells, [], [0]);
      s.item.SubjectRange = ranges;
      s.marker = { mark_status: status, marker: [{ mark_info: info }] };
      return view([s], [[0]]);
    }))";
  // With a single region the key is draw, and draw_0 is ignored. The corner (100, 200) is added to
  // each point: the third point of the first stroke has x 5 and no y, so it lands at 105,200. The
  // last number of a point's text is 1 where a new stroke begins. The cell lies on picture 1, so
  // the strokes alone are enough for a record.
  QTest::newRow("one region: strokes from draw, cells elsewhere")
      << "[0]"
      << marked +
             "(1, 2, [0, 100, 200, 300, 150], { draw: [[1, 2, 3, 4, 5], [7], [10, 20]], draw_0: [[0, 0]] }, row(1, 50, "
             "1))"
      << QStringList{
             "s=0 m=1 jt=1 other=-1 sel= boxes= strokes=101,202,1 103,204,0 105,200,0 110,220,1 rec= split=-1/-1"};
  // SubjectRange is a flat list with five numbers per region: picture, left, top, width, height.
  // The second group is the one on picture 0, which selects draw_1 and the offset (50, 60), so 1,2
  // becomes 51,62. Judge type 2 has mode 2 elsewhere in this table; mark_status 1 overrides that.
  QTest::newRow("three regions, the second shown: draw_1; mark_status 1 makes mode 0")
      << "[0]"
      << marked +
             "(2, 1, [1, 0, 0, 10, 10, 0, 50, 60, 10, 10, 1, 0, 0, 10, 10],"
             "  { draw: [[1, 1, 2, 2]], draw_0: [[9, 9, 9, 9]], draw_1: [[1, 2, 3, 4]], draw_2: [[5, 5, 6, 6]] },"
             "  row(0, 50, 1))"
      << QStringList{
             "s=0 m=0 jt=2 other=-1 sel= boxes=0@0:20,50,40,30 strokes=51,62,1 53,64,0 rec=0@0:20,50,40,30 "
             "split=-1/-1"};
  // The draw list is filled and the region is shown, so the status alone keeps the strokes out.
  // The mode stays 1, as for an unmarked question.
  QTest::newRow("mark_status 0: no strokes")
      << "[0]" << marked + "(1, 0, [0, 100, 200, 300, 150], { draw: [[1, 2, 3, 4]] }, row(0, 50, 1))"
      << QStringList{"s=0 m=1 jt=1 other=-1 sel= boxes=0@0:20,50,40,30 strokes= rec=0@0:20,50,40,30 split=-1/-1"};
  QTest::newRow("mark_info null: no strokes, no record without cells")
      << "[0]" << marked + "(1, 2, [0, 100, 200, 300, 150], null, row(1, 50, 1))" << QStringList{};
  // The entry has both a shown cell and strokes, either of which gives a record for other kinds,
  // so the judge type is decided before the contents are looked at.
  QTest::newRow("judge type 5 never gets a record")
      << "[0]" << marked + "(5, 2, [0, 100, 200, 300, 150], { draw: [[1, 2, 3, 4]] }, row(0, 50, 1))" << QStringList{};
  // Script code reading s.marker would find the inherited object here. If the rebuild did so as
  // well, mark_status 1 would turn the mode to 0 and the draw list would give two points; m=1 and
  // empty strokes rule out both.
  QTest::newRow("a marker that is not the entry's own key is not read") << "[0]"
                                                                        << R"((function () {
             var s = Object.create({ marker: { mark_status: 1, marker: [{ mark_info: { draw: [[1, 1, 2, 2]] } }] } });
             var base = q(1, row(0, 50, 1), []);
             s.judge_type = base.judge_type; s.item = base.item; s.checkGrid = base.checkGrid;
             s.item.SubjectRange = [0, 0, 0, 100, 100];
             return view([s], [[0]]);
           })())" << QStringList{"s=0 m=1 jt=1 other=-1 sel= boxes=0@0:20,50,40,30 strokes= rec= split=-1/-1"};

  // Click modes.
  QTest::newRow("judge type 4: mode 0")
      << "[0]"
      << "view([q(4, row(0, 50, 1), [])], [[0]])"
      << QStringList{"s=0 m=0 jt=4 other=-1 sel= boxes=0@0:20,50,40,30 strokes= rec= split=-1/-1"};
  QTest::newRow("judge type 13: mode 1")
      << "[0]"
      << "view([q(13, row(0, 50, 1), [0])], [[0]])"
      << QStringList{"s=0 m=1 jt=13 other=-1 sel=0:0 boxes=0@0:20,50,40,30 strokes= rec= split=-1/-1"};
  // Builds a six-cell question with cell 1 selected and the two split values set. Without the
  // fourth argument the entry has no marker key at all, which is the unmarked state.
  const QString bar = R"((function (jt, s1, s2, status) {
      var s = q(jt, row(0, 50, 6), [1]);
      s.grid_split1 = s1; s.grid_split2 = s2;
      if (status !== undefined) s.marker = { mark_status: status, marker: [] };
      return view([s], [[0]]);
    }))";
  // The six boxes are the same in all bar cases, so the rows differ only in mode, judge type and
  // split.
  const QString barBoxes =
      "boxes=0@0:20,50,40,30 1@0:80,50,40,30 2@0:140,50,40,30 3@0:200,50,40,30 "
      "4@0:260,50,40,30 5@0:320,50,40,30";
  // grid_split1 is the index of the first cell of the second group: 4 parts the cells into 0 to 3
  // and 4 to 5. A second split of -1 means that there is no third group.
  QTest::newRow("carry score bar, two groups")
      << "[0]" << bar + "(0, 4, -1)"
      << QStringList{"s=0 m=3 jt=0 other=-1 sel=1:1 " + barBoxes + " strokes= rec= split=4/-1"};
  // Splits 3 and 5 give the groups 0 to 2, 3 to 4 and the single cell 5.
  QTest::newRow("carry score bar, three groups")
      << "[0]" << bar + "(0, 3, 5)"
      << QStringList{"s=0 m=3 jt=0 other=-1 sel=1:1 " + barBoxes + " strokes= rec= split=3/5"};
  // A first split of 0 would leave the first group empty, so it is treated like -1: the mode is 1
  // and the record reports -1/-1 instead of the 0 that was given.
  for (int s1 : {0, -1})
    QTest::newRow(qPrintable(QString("grid_split1 %1: plain single choice").arg(s1)))
        << "[0]" << bar + QString("(0, %1, -1)").arg(s1)
        << QStringList{"s=0 m=1 jt=0 other=-1 sel=1:1 " + barBoxes + " strokes= rec= split=-1/-1"};
  // The online mark takes precedence over the bar. The split values are not carried into the
  // record either, so code that reads them sees no groups.
  QTest::newRow("carry score bar marked online: mode 0, no groups")
      << "[0]" << bar + "(0, 4, -1, 1)"
      << QStringList{"s=0 m=0 jt=0 other=-1 sel=1:1 " + barBoxes + " strokes= rec= split=-1/-1"};
  QTest::newRow("grid_split1 on another judge type is no bar")
      << "[0]" << bar + "(1, 4, -1)"
      << QStringList{"s=0 m=1 jt=1 other=-1 sel=1:1 " + barBoxes + " strokes= rec= split=-1/-1"};
}

// Gives the item one record from an earlier view, then assigns the page list and view of the row.
// The new page list is set while the old view is still in place, so the item also has to cope with
// a page list such as null or 5 next to a valid view.
void OverlayRecordsTest::rebuild() {
  QFETCH(QString, pages);
  QFETCH(QString, view);
  QFETCH(QStringList, records);

  PaperChecker item;
  item.setPagesInfo(evaluate(engine, "[0]"));
  item.setViewInfo(evaluate(engine, kPreviousView));
  // Makes sure there is an old record to lose; without it the rows that expect no records would
  // pass on an item that never built one.
  QCOMPARE(item.overlays().size(), size_t(1));

  item.setPagesInfo(evaluate(engine, pages));
  item.setViewInfo(evaluate(engine, view));
  QCOMPARE(recordsText(item), records);

  // Whatever the records hold, they paint.
  QImage img(64, 64, QImage::Format_ARGB32_Premultiplied);
  // Declared after the image so that it is destroyed first, since a painter must not outlive the
  // device it paints on.
  QPainter painter(&img);
  item.setScaleInfo(1.5);
  item.paint(&painter);
}

// The spies are attached before the first assignment, so their counts cover all of them. The same
// script object is assigned twice with a selection made in between by updatePage, which shows that
// updatePage changes the records and not the view: the rebuild from that view brings back the
// empty selection.
void OverlayRecordsTest::everyAssignmentNotifiesAndRebuilds() {
  PaperChecker item;
  QSignalSpy views(&item, &PaperChecker::viewInfoChanged);
  QSignalSpy pages(&item, &PaperChecker::pagesInfoChanged);
  QSignalSpy scales(&item, &PaperChecker::scaleInfoChanged);
  QSignalSpy visible(&item, &PaperChecker::scanBoxVisibleChanged);

  const QJSValue view = evaluate(engine, "view([q(1, row(0, 50, 2), [])], [[0]])");
  item.setPagesInfo(evaluate(engine, "[0]"));
  item.setViewInfo(view);
  item.updatePage(0, 1, true);
  QCOMPARE(selectionText(item), QString("sel=1 other=-1"));

  // The same object again: notified again, and the records are built afresh from it (the
  // click-made selection goes).
  item.setViewInfo(view);
  QCOMPARE(selectionText(item), QString("sel= other=-1"));
  // Two assignments, two signals: the updatePage call between them did not emit viewInfoChanged.
  QCOMPARE(views.count(), 2);
  // strictlyEquals is true for objects only when both values refer to the same one, so an
  // equal-looking copy in the signal would fail here.
  QVERIFY(views.at(1).at(0).value<QJSValue>().strictlyEquals(view));
  QVERIFY(item.viewInfo().strictlyEquals(view));  // a copy of the reference, not of the object
  QCOMPARE(pages.count(), 1);

  // Setting a value it already has still notifies, so a handler bound to these signals cannot take
  // one as proof of a change.
  item.setScaleInfo(1.5);
  item.setScaleInfo(1.5);
  item.setScanBoxVisible(0);
  item.setScanBoxVisible(0);
  QCOMPARE(scales.count(), 2);
  QCOMPARE(scales.at(1).at(0).toDouble(), 1.5);
  QCOMPARE(visible.count(), 2);
  QCOMPARE(item.scaleInfo(), 1.5);
  QCOMPARE(item.scanBoxVisible(), 0);
}

// The expected text has three parts because picture 0 lists the subjects as 0, 1, 0: the first and
// third belong to subject 0 and must stay alike, the second belongs to subject 1.
void OverlayRecordsTest::updatePage_data() {
  QTest::addColumn<QString>("calls");  // script list of [subject, grid, sel] or [subject, grid, sel, other]
  QTest::addColumn<QString>("selection");

  // Subject 0 (single choice, cell 2 on another picture) is listed twice on the picture, so it
  // has two records; subject 1 is a multiple choice with cell 0 selected.
  QTest::newRow("select a shown cell in every record of the subject")
      << "[[0, 1, true]]"
      << "sel=1 other=-1 | sel=0 other=-1 | sel=1 other=-1";
  // Cell 2 of subject 0 lies on picture 1, so there is no box to mark in these records and the
  // fourth argument alone carries the choice.
  QTest::newRow("select a cell without a box: only otherSel") << "[[0, 2, true, 2]]"
                                                              << "sel= other=2 | sel=0 other=-1 | sel= other=2";
  QTest::newRow("deselect") << "[[1, 0, false]]"
                            << "sel= other=-1 | sel= other=-1 | sel= other=-1";
  // The fourth argument given as -1 has the same result as leaving it out. Cell 2 is added while
  // cell 0 is still selected, so a select call does not clear the others; the caller has to
  // deselect them.
  QTest::newRow("select and deselect in turn") << "[[1, 2, true], [1, 0, false, -1]]"
                                               << "sel= other=-1 | sel=2 other=-1 | sel= other=-1";
  // The second call must not add cell 1 again, which would read sel=1,1, yet it still has to store
  // the 7.
  QTest::newRow("selecting a selected cell keeps it, otherSel still set")
      << "[[0, 1, true], [0, 1, true, 7]]"
      << "sel=1 other=7 | sel=0 other=-1 | sel=1 other=7";
  QTest::newRow("deselecting an unselected cell sets otherSel") << "[[0, 1, false, 3]]"
                                                                << "sel= other=3 | sel=0 other=-1 | sel= other=3";
  QTest::newRow("a subject without a record changes nothing") << "[[5, 0, true, 1], [-1, 0, false]]"
                                                              << "sel= other=-1 | sel=0 other=-1 | sel= other=-1";
}

// Replays the listed calls on one item in order, so later calls see the state left by earlier
// ones. Three entries use the default of the last parameter and four pass it explicitly.
void OverlayRecordsTest::updatePage() {
  QFETCH(QString, calls);
  QFETCH(QString, selection);
  PaperChecker item;
  item.setPagesInfo(evaluate(engine, "[0]"));
  item.setViewInfo(evaluate(engine,
                            "view([q(1, [[0, 20, 50, 40, 30], [0, 80, 50, 40, 30], [1, 140, 50, 40, 30]], []),"
                            "      q(2, row(0, 100, 3), [0])], [[0, 1, 0]])"));
  const QJSValue list = evaluate(engine, calls);
  for (int i = 0; i < list.property("length").toInt(); ++i) {
    // The cast selects the overload of property that takes an array index rather than a name.
    const QJSValue c = list.property(quint32(i));
    if (c.property("length").toInt() == 4)
      item.updatePage(c.property(0).toInt(), c.property(1).toInt(), c.property(2).toBool(), c.property(3).toInt());
    else
      item.updatePage(c.property(0).toInt(), c.property(1).toInt(), c.property(2).toBool());
  }
  QCOMPARE(selectionText(item), selection);
}

// ---- painting ----

namespace {

// qRgb sets alpha to 255, and the image is filled with opaque white, so these constants can be
// compared directly with what QImage::pixel returns.
const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kMagenta = qRgb(255, 0, 255);
const QRgb kGrey = qRgb(204, 204, 204);
const QRgb kGreen = qRgb(0, 255, 0);

// Paints onto a white image that has room for the largest case: at scale 1.5 the strokes reach x
// 600 and y 570. The painter is ended before the image is handed back, so nothing is still
// painting on it.
QImage paintItem(PaperChecker& item, double scale) {
  item.setScaleInfo(scale);
  QImage img(1000, 700, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::white);
  QPainter p(&img);
  item.paint(&p);
  p.end();
  return img;
}

// A colour outside the four known ones is returned as its numbers, so a blended or wrong edge
// shows up in the failure message.
QString colourName(QRgb c) {
  if (c == kWhite) return "untouched";
  if (c == kMagenta) return "magenta";
  if (c == kGrey) return "grey";
  if (c == kGreen) return "green";
  return QString("rgb(%1,%2,%3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c));
}

}  // namespace

// The rows fix the layering: magenta for an unanswered question, grey for recognised cells above
// it, green for selected cells on top. An untouched cell is expected to have no outline at all.
void OverlayRecordsTest::paintBoxes_data() {
  QTest::addColumn<QString>("view");
  QTest::addColumn<int>("scanBoxVisible");
  // Colour names per cell of row(0, 50, n), then after "|" per cell of row(0, 100, n).
  QTest::addColumn<QString>("expected");

  QTest::newRow("single choice unanswered: all magenta")
      << "view([q(1, row(0, 50, 3), [])], [[0]])" << 1 << "magenta magenta magenta";
  QTest::newRow("single choice answered: green, no magenta")
      << "view([q(1, row(0, 50, 3), [1])], [[0]])" << 1 << "untouched green untouched";
  QTest::newRow("recognised, unanswered: grey over magenta")
      << "view([q(1, row(0, 50, 3), [], [2])], [[0]])" << 1 << "magenta magenta grey";
  QTest::newRow("scanBoxVisible 0 hides the grey layer")
      << "view([q(1, row(0, 50, 3), [], [2])], [[0]])" << 0 << "magenta magenta magenta";
  QTest::newRow("recognised and selected: green over grey")
      << "view([q(1, row(0, 50, 2), [0], [0])], [[0]])" << 1 << "green untouched";
  // Cell 2 is on picture 1 and becomes otherSel, which counts as an answer, so the two shown cells
  // lose their magenta.
  QTest::newRow("selection on another picture: no magenta")
      << "view([q(1, row(0, 50, 2).concat([[1, 0, 0, 9, 9]]), [2])], [[0]])" << 1 << "untouched untouched";
  QTest::newRow("judge type 3: no magenta, grey recognised")
      << "view([q(3, row(0, 50, 2), [], [1])], [[0]])" << 1 << "untouched grey";
  QTest::newRow("judge type 7: only green")
      << "view([q(7, row(0, 50, 3), [0], [1])], [[0]])" << 1 << "green untouched untouched";
  // Nothing is selected and cell 1 is recognised, so both the magenta and the grey layer would
  // show if this kind had them.
  QTest::newRow("judge type 12: only green")
      << "view([q(12, row(0, 50, 2), [], [1])], [[0]])" << 1 << "untouched untouched";
  QTest::newRow("judge types 2 and 13 unanswered: magenta")
      << "view([q(2, row(0, 50, 2), []), q(13, row(0, 100, 2), [])], [[0, 1]])" << 1
      << "magenta magenta | magenta magenta";
  QTest::newRow("judge type 0 without a bar, unanswered: magenta")
      << "view([q(0, row(0, 50, 2), [])], [[0]])" << 1 << "magenta magenta";
  // Takes the selection, the two splits and optionally its own cells; left out, cells is undefined
  // and the six-cell row is used.
  const QString bar = R"((function (sel, s1, s2, cells) {
      var s = q(0, cells || row(0, 50, 6), sel);
      s.grid_split1 = s1; s.grid_split2 = s2;
      return view([s], [[0]]);
    }))";
  // Splits 2 and 4 make the groups 0-1, 2-3 and 4-5, and magenta is decided per group: the
  // selection of cell 0 clears it from cell 1 but not from cells 2 to 5.
  QTest::newRow("carry score bar, group 1 answered")
      << bar + "([0], 2, 4)" << 1 << "green untouched magenta magenta magenta magenta";
  QTest::newRow("carry score bar, every group answered: no magenta")
      << bar + "([1, 3, 4], 2, 4)" << 1 << "untouched green untouched green green untouched";
  QTest::newRow("carry score bar, nothing answered: all magenta")
      << bar + "([], 2, -1)" << 1 << "magenta magenta magenta magenta magenta magenta";
  // Cell 4 lies on picture 1 and belongs to the second group, 2 to 4. Unlike for a plain single
  // choice, that hidden selection does not clear the magenta from cells 2 and 3.
  QTest::newRow("carry score bar: a selection elsewhere does not count")
      << bar + "([4], 2, -1, row(0, 50, 4).concat([[1, 0, 0, 9, 9]]))" << 1 << "magenta magenta magenta magenta";
  // Cell 0 is selected and cell 1 recognised, so mode 0 suppresses green and grey as well as
  // magenta.
  QTest::newRow("mode 0 (judge type 4): no boxes")
      << "view([q(4, row(0, 50, 2), [0], [1])], [[0]])" << 1 << "untouched untouched";
  QTest::newRow("mode 0 (marked online): no boxes")
      << "(function () { var s = q(1, row(0, 50, 2), [0], [1]); s.marker = { mark_status: 1, marker: [] };"
         "  return view([s], [[0]]); })()"
      << 1 << "untouched untouched";
}

// Samples the middle of the four edges of every expected cell, then two points inside it. The same
// item is painted at all three scales, so a change of scale alone has to move the boxes.
void OverlayRecordsTest::paintBoxes() {
  QFETCH(QString, view);
  QFETCH(int, scanBoxVisible);
  QFETCH(QString, expected);

  QList<QStringList> rows;
  // Skipping empty parts drops the blanks around the bar, so "magenta | grey" gives two rows of
  // one name and no empty name.
  for (const QString& r : expected.split('|')) rows << r.split(' ', Qt::SkipEmptyParts);
  PaperChecker item;
  item.setScanBoxVisible(scanBoxVisible);
  item.setPagesInfo(evaluate(engine, "[0]"));
  item.setViewInfo(evaluate(engine, view));

  for (double scale : {0.5, 1.0, 1.5}) {
    const QImage img = paintItem(item, scale);
    for (int row = 0; row < rows.size(); ++row) {
      for (int i = 0; i < rows[row].size(); ++i) {
        const QString& want = rows[row][i];
        // Repeats the layout of the row helper: cells start at x 20 and are 60 apart, with rows at
        // y 50 and 100. At scale 0.5 the first cell covers 10 to 29 by 25 to 39, and its sampled
        // edge points are (10, 32), (29, 32), (19, 25) and (19, 39).
        const QRect r = PaperChecker::scaledRect(QRect(20 + 60 * i, 50 + 50 * row, 40, 30), scale);
        const int mx = (r.left() + r.right()) / 2, my = (r.top() + r.bottom()) / 2;
        const QPoint edges[] = {{r.left(), my}, {r.right(), my}, {mx, r.top()}, {mx, r.bottom()}};
        for (const QPoint& e : edges)
          QVERIFY2(colourName(img.pixel(e)) == want,
                   qPrintable(QString("scale %1, row %2 cell %3, edge pixel (%4, %5) is %6, expected %7")
                                  .arg(scale)
                                  .arg(row)
                                  .arg(i)
                                  .arg(e.x())
                                  .arg(e.y())
                                  .arg(colourName(img.pixel(e)))
                                  .arg(want)));
        // The point four pixels in from the left edge limits the thickness of the outline at all
        // scales, and the centre shows that the box is not filled.
        QVERIFY2(img.pixel(r.left() + 4, my) == kWhite && img.pixel(mx, my) == kWhite,
                 qPrintable(QString("scale %1, row %2 cell %3: the inside is painted").arg(scale).arg(row).arg(i)));
      }
    }
    // Nothing at all outside the cells' rows (a cell without a place would show in a corner).
    QCOMPARE(colourName(img.pixel(0, 0)), QString("untouched"));
    QCOMPARE(colourName(img.pixel(1, 1)), QString("untouched"));
  }
}

// The only cell is on picture 1, so no box can disturb the counts.
void OverlayRecordsTest::paintStrokes() {
  // Two strokes of a question marked online, offset by its region's corner (10, 20): a level
  // one and an angled one. Pen width is one picture pixel.
  PaperChecker item;
  item.setPagesInfo(evaluate(engine, "[0]"));
  // With the offset the first stroke runs from (40, 200) to (400, 200), and the second from (40,
  // 300) to (400, 300) and down to (400, 380). The checks below use these picture coordinates.
  item.setViewInfo(evaluate(engine, R"((function () {
      var s = q(1, row(1, 50, 1), []);
      s.item.SubjectRange = [0, 10, 20, 600, 400];
      s.marker = { mark_status: 1, marker: [{ mark_info: { draw: [[30, 180, 390, 180], [30, 280, 390, 280, 390, 360]] } }] };
      return view([s], [[0]]);
    })())"));
  for (double scale : {0.5, 1.0, 1.5}) {
    const QImage img = paintItem(item, scale);
    // The raster engine draws a pen thinner than a pixel in a paler red.
    auto isRed = [&](QRgb c) {
      // At 1 and above a stroke must hold pure red. Below that, red blended with the white ground
      // keeps red at 255 and lowers green and blue equally; the last condition keeps plain white
      // from counting.
      return scale >= 1 ? c == qRgb(255, 0, 0) : qRed(c) == 255 && qGreen(c) == qBlue(c) && qGreen(c) < 255;
    };
    // Both ends are included, so a window of 4 pixels either side of the stroke reads nine pixels.
    auto redInColumn = [&](int x, int y0, int y1) {
      int n = 0;
      for (int y = y0; y <= y1; ++y) n += isRed(img.pixel(x, y));
      return n;
    };
    auto redInRow = [&](int y, int x0, int x1) {
      int n = 0;
      for (int x = x0; x <= x1; ++x) n += isRed(img.pixel(x, y));
      return n;
    };
    // Gives 1 for scales 0.5 and 1 and 2 for 1.5, where a pen of 1.5 pixels may cover two rows.
    const int thickest = int(std::ceil(scale));
    // Level stroke at picture y 200 and y 300.
    for (int y : {200, 300}) {
      const int n = redInColumn(int(200 * scale), int(y * scale) - 4, int(y * scale) + 4);
      QVERIFY2(n >= 1 && n <= thickest, qPrintable(QString("scale %1, y %2: %3 red rows").arg(scale).arg(y).arg(n)));
    }
    // The second stroke turns down at picture x 400 to y 380.
    const int n = redInRow(int(340 * scale), int(400 * scale) - 4, int(400 * scale) + 4);
    // The row lies at picture y 340, between the level part at 300 and the end at 380, so it
    // crosses just the downward part.
    QVERIFY2(n >= 1 && n <= thickest, qPrintable(QString("scale %1: %2 red columns").arg(scale).arg(n)));
    // The strokes are separate: nothing joins the end of the first to the start of the second.
    QCOMPARE(redInRow(int(250 * scale), 0, img.width() - 1), 0);
    // Outside the strokes nothing is painted.
    QCOMPARE(img.pixel(int(200 * scale), int(250 * scale)), kWhite);
  }
}

// Supplies main and runs the slots. The moc file has to be included after the class because a
// class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(OverlayRecordsTest)
#include "overlay_records_test.moc"
