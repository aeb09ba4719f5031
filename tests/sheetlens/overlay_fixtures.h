// Small view objects for the overlay tests, written as script so that they are the very kind
// of value the review page hands the item, and a compact text form of the item's records.
#pragma once

#include <QJSEngine>
#include <QString>
#include <QStringList>

#include "paperchecker.h"

namespace sheetlens_test {

// Script helpers every fixture may use:
//   q(jt, cells, sel, rec)  a subject entry: cells is a list of GridRange values (or null),
//                           sel the selected cell indexes, rec the RecResult
//   view(subjects, images)  the view object; images[p] lists the subject indexes on picture p
inline const char* kPrelude = R"JS(
function q(jt, cells, sel, rec) {
  return {
    judge_type: jt,
    item: {
      GridDetail: cells.map(function (c) { return { GridRange: c, Score: 1 }; }),
      RecResult: rec === undefined ? [] : rec,
      SubjectRange: []
    },
    checkGrid: cells.map(function (c, k) { return { sel: sel.indexOf(k) >= 0 }; })
  };
}
function view(subjects, images) {
  return {
    subjects: subjects,
    images: images.map(function (l) { return { subjects: l.map(function (i) { return { idx: i }; }) }; })
  };
}
function row(p, y, n) {  // n cells of 40 x 30 on picture p at height y, 60 pixels apart
  var out = [];
  for (var i = 0; i < n; ++i) out.push([p, 20 + 60 * i, y, 40, 30]);
  return out;
}
)JS";

inline QJSValue evaluate(QJSEngine& engine, const QString& source) {
  engine.evaluate(QString::fromUtf8(kPrelude));  // defining the helpers again is harmless
  QJSValue v = engine.evaluate(QStringLiteral("(") + source + QStringLiteral(")"));
  if (v.isError()) qFatal("fixture does not evaluate: %s\n%s", qPrintable(v.toString()), qPrintable(source));
  return v;
}

inline QString boxText(const GridBox& b) {
  return QStringLiteral("%1@%2:%3,%4,%5,%6")
      .arg(b.grid)
      .arg(b.page)
      .arg(b.rect.x())
      .arg(b.rect.y())
      .arg(b.rect.width())
      .arg(b.rect.height());
}

// "s=0 m=1 jt=1 other=-1 sel=2:1 boxes=... strokes=x,y,s ... rec=... split=-1/-1"
inline QString recordText(const SubjectOverlay& o) {
  QStringList sel, boxes, strokes, rec;
  for (const auto& e : o.selected) sel << QStringLiteral("%1:%2").arg(e.first).arg(e.second);
  for (const auto& b : o.boxes) boxes << boxText(b);
  for (const auto& p : o.strokes) strokes << QStringLiteral("%1,%2,%3").arg(p.x).arg(p.y).arg(p.startsStroke);
  for (const auto& b : o.recognised) rec << boxText(b);
  return QStringLiteral("s=%1 m=%2 jt=%3 other=%4 sel=%5 boxes=%6 strokes=%7 rec=%8 split=%9/%10")
      .arg(o.subject)
      .arg(o.mode)
      .arg(o.judgeType)
      .arg(o.otherSel)
      .arg(sel.join(' '))
      .arg(boxes.join(' '))
      .arg(strokes.join(' '))
      .arg(rec.join(' '))
      .arg(o.split1)
      .arg(o.split2);
}

inline QStringList recordsText(const PaperChecker& item) {
  QStringList out;
  for (const auto& o : item.overlays()) out << recordText(o);
  return out;
}

// Selection state only: "sel=0,3 other=-1" per record, joined by " | ".
inline QString selectionText(const PaperChecker& item) {
  QStringList out;
  for (const auto& o : item.overlays()) {
    QStringList sel;
    for (const auto& e : o.selected) sel << QString::number(e.first);
    out << QStringLiteral("sel=%1 other=%2").arg(sel.join(',')).arg(o.otherSel);
  }
  return out.join(QStringLiteral(" | "));
}

}  // namespace sheetlens_test
