/*
 * Draws question overlays for the shown pictures and turns clicks on answer cells into selection
 * changes. Setting viewInfo or pagesInfo rebuilds the SubjectOverlay records from the script data;
 * painting, hover, clicks and hitBoxes() then work from those records. Their coordinates stay in
 * picture pixels and are scaled only when used. A click changes the record and reports it by
 * selChanged as a cell added and a cell removed, while updatePage() brings in changes from outside
 * without a signal. In each record, selected maps a cell number to its index in boxes, so the two
 * must stay in step.
 */
#include "paperchecker.h"

#include <QCursor>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <limits>

#include "judge_type.h"

namespace {

// Coordinates come from downloaded JSON. No picture is anywhere near this size; the bound only
// keeps the sums and products below free of integer overflow.
constexpr qint64 kCoordLimit = qint64(1) << 28;

// 300000000 becomes 268435456, and the sum of two clamped values still fits an int.
int clampCoord(qint64 v) { return int(std::clamp(v, -kCoordLimit, kCoordLimit)); }

// Truncation toward zero, saturating instead of overflowing.
int truncToInt(double v) {
  // NaN would fail both comparisons below and reach the cast, which is undefined for it.
  if (std::isnan(v)) return 0;
  if (v >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (v <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return int(v);
}

bool isNullish(const QJSValue& v) { return v.isNull() || v.isUndefined(); }

// A missing list has no length and yields 0, so loops over absent data simply do not run.
int lengthOf(const QJSValue& list) { return list.property(QStringLiteral("length")).toInt(); }

QJSValue at(const QJSValue& list, int i) {
  // A negative index is no element; property(quint32) would read it as a huge index.
  return i < 0 ? QJSValue(QJSValue::UndefinedValue) : list.property(quint32(i));
}

// A missing element reads as 0.
int intAt(const QJSValue& list, int i) { return at(list, i).toInt(); }

bool onPage(const std::vector<int>& pages, int p) { return std::find(pages.begin(), pages.end(), p) != pages.end(); }

// A cell rectangle [picture, left, top, width, height]. The worker writes null for a cell that
// no measure filled: such a cell has no place on any picture.
bool readGridRange(const QJSValue& r, int& page, QRect& rect) {
  // On false, page and rect keep their old values, so callers must test the result before using
  // them.
  if (isNullish(r) || lengthOf(r) < 5) return false;
  page = intAt(r, 0);
  rect = QRect(clampCoord(intAt(r, 1)), clampCoord(intAt(r, 2)), clampCoord(intAt(r, 3)), clampCoord(intAt(r, 4)));
  return true;
}

// Carry score bar group of cell c: 1, 2 or 3.
int groupOf(const SubjectOverlay& o, int c) {
  // With split1 = 10 and split2 = 20, cell 9 is in group 1, cell 10 in group 2 and cell 20 in
  // group 3. A split2 of 0 means there is no third group.
  if (c < o.split1) return 1;
  if (o.split2 > 0 && c >= o.split2) return 3;
  return 2;
}

// The page gives a question without a judge type -1: its cells are outlined as those of a
// question that flags a missing answer or marking are.
bool withoutJudgeType(int jt) { return jt < 0; }

// Whose cells are outlined while the question has no selection.
bool showsUnansweredCells(int jt) { return withoutJudgeType(jt) || pw::judgeTraits(jt).flag != pw::MissingFlag::None; }

// Whose recognised cells are outlined when the scan boxes are shown.
bool showsRecognisedCells(int jt) { return withoutJudgeType(jt) || pw::judgeTraits(jt).recognisedShown; }

// How clicks on the question's cells change its selection.
ClickMode clickModeOf(const pw::JudgeTraits& t) {
  switch (t.rule) {
    case pw::ScoringRule::Online:
      return ClickNone;
    case pw::ScoringRule::Choices:
    case pw::ScoringRule::CellSum:
      return ClickToggle;
    default:
      return ClickSingle;
  }
}

QPen layerPen(int r, int g, int b, double width) {
  QPen pen(QColor(r, g, b, 255));
  pen.setWidthF(width);
  pen.setStyle(Qt::SolidLine);
  pen.setCapStyle(Qt::SquareCap);
  pen.setJoinStyle(Qt::BevelJoin);
  return pen;
}

}  // namespace

PaperChecker::PaperChecker(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAcceptedMouseButtons(Qt::AllButtons);
  setAcceptHoverEvents(true);
}

// Scales the first and last pixel of each side instead of the width. For x = 10, width = 5 and
// scale 1.5 the edges 10 and 14 become 15 and 21, so the result is 7 pixels wide. Painting, hit
// testing and hitBoxes() share this, which keeps the drawn and the clickable area the same.
QRect PaperChecker::scaledRect(const QRect& r, double scale) {
  const qint64 right = qint64(r.x()) + r.width() - 1;
  const qint64 bottom = qint64(r.y()) + r.height() - 1;
  const int l = truncToInt(r.x() * scale), t = truncToInt(r.y() * scale);
  const int rr = truncToInt(double(right) * scale), b = truncToInt(double(bottom) * scale);
  return QRect(QPoint(l, t), QPoint(rr, b));
}

QVariantList PaperChecker::hitBoxes() const {
  QVariantList out;
  const QJSValue subjects = m_viewInfo.property(QStringLiteral("subjects"));
  for (const SubjectOverlay& o : m_overlays) {
    // Cells that take no clicks are no targets.
    if (o.mode == ClickNone) continue;
    const QString title = at(subjects, o.subject).property(QStringLiteral("title")).toString();
    for (const GridBox& box : o.boxes) {
      const QRect r = scaledRect(box.rect, m_scaleInfo);
      out.append(QVariantMap{{QStringLiteral("question"), title},
                             {QStringLiteral("cell"), box.grid},
                             {QStringLiteral("selected"), o.selected.count(box.grid) > 0},
                             {QStringLiteral("x"), r.x()},
                             {QStringLiteral("y"), r.y()},
                             {QStringLiteral("w"), r.width()},
                             {QStringLiteral("h"), r.height()}});
    }
  }
  return out;
}

void PaperChecker::setScanBoxVisible(int val) {
  m_scanBoxVisible = val;
  update();
  emit scanBoxVisibleChanged(val);
}

// The records hold unscaled coordinates, so a new scale needs no rebuild.
void PaperChecker::setScaleInfo(double val) {
  m_scaleInfo = val;
  emit scaleInfoChanged(val);
}

// The value is stored first because rebuildOverlays() reads the members. The two setters may come
// in either order: until both values are usable there are no overlays.
void PaperChecker::setViewInfo(QJSValue val) {
  m_viewInfo = val;
  rebuildOverlays();
  emit viewInfoChanged(val);
}

void PaperChecker::setPagesInfo(QJSValue val) {
  m_pagesInfo = val;
  rebuildOverlays();
  emit pagesInfoChanged(val);
}

// Builds all records anew. The selection comes from the view info's sel flags, so a click that was
// not written back there is lost on the next rebuild.
void PaperChecker::rebuildOverlays() {
  std::vector<int> pages;
  if (m_pagesInfo.isArray()) {
    const int n = lengthOf(m_pagesInfo);
    for (int i = 0; i < n; ++i) pages.push_back(intAt(m_pagesInfo, i));
  }
  m_overlays.clear();

  if (!pages.empty() && !isNullish(m_viewInfo)) {
    const QJSValue images = m_viewInfo.property(QStringLiteral("images"));
    const QJSValue subjects = m_viewInfo.property(QStringLiteral("subjects"));
    for (int p : pages) {
      // A page number is an index into images; its entries name the questions by their index in
      // subjects.
      const QJSValue entries = at(images, p).property(QStringLiteral("subjects"));
      const int entryCount = lengthOf(entries);
      for (int e = 0; e < entryCount; ++e) {
        SubjectOverlay o;
        o.subject = at(entries, e).property(QStringLiteral("idx")).toInt();
        const QJSValue s = at(subjects, o.subject);
        const int jt = s.property(QStringLiteral("judge_type")).toInt();
        const pw::JudgeTraits& traits = pw::judgeTraits(jt);
        o.judgeType = jt;
        const QJSValue item = s.property(QStringLiteral("item"));
        const QJSValue cells = item.property(QStringLiteral("GridDetail"));
        const QJSValue checks = s.property(QStringLiteral("checkGrid"));

        const int cellCount = lengthOf(cells);
        for (int k = 0; k < cellCount; ++k) {
          int q = 0;
          QRect rect;
          const bool placed = readGridRange(at(cells, k).property(QStringLiteral("GridRange")), q, rect);
          const bool sel = at(checks, k).property(QStringLiteral("sel")).toBool();
          // Cells on every shown page are taken, not just those on p, so a question that spans two
          // shown pages has all its boxes in one record.
          if (placed && onPage(pages, q)) {
            if (traits.hiddenCells) continue;
            o.boxes.push_back(GridBox{k, q, rect});
            // The value is the position in boxes, not the cell number: if cell 1 is on a page that
            // is not shown, cell 2 is stored as selected[2] = 1.
            if (sel) o.selected[k] = int(o.boxes.size()) - 1;
          } else if (pw::ticksOneCell(traits) && sel) {
            // Remembers a ticked cell that has no box here, so that a click on a visible cell can
            // report it as removed.
            o.otherSel = k;
          }
        }

        const bool hasMarker = s.hasOwnProperty(QStringLiteral("marker"));
        const QJSValue marker = s.property(QStringLiteral("marker"));
        // Any status but 0 shows the strokes; status 1 also turns clicks off further down.
        if (hasMarker && marker.property(QStringLiteral("mark_status")).toInt() != 0) {
          const QJSValue markers = marker.property(QStringLiteral("marker"));
          if (lengthOf(markers) >= 1) {
            const QJSValue mi = at(markers, 0).property(QStringLiteral("mark_info"));
            if (!isNullish(mi)) {
              const QJSValue sr = item.property(QStringLiteral("SubjectRange"));
              const int n = lengthOf(sr);
              // SubjectRange is a flat list in groups of five, of which the page and the left and
              // top offsets are used here.
              for (int g = 0; g < n; g += 5) {
                if (!onPage(pages, intAt(sr, g))) continue;
                // Stroke points are relative to this corner: with an offset of 100, 200 the list
                // 5, 6, 7, 8 runs from 105, 206 to 107, 208.
                const qint64 ox = clampCoord(intAt(sr, g + 1)), oy = clampCoord(intAt(sr, g + 2));
                // A single range uses the key "draw"; with ten numbers the two ranges use "draw_0"
                // and "draw_1".
                const QString key = n <= 5 ? QStringLiteral("draw") : QStringLiteral("draw_") + QString::number(g / 5);
                const QJSValue list = mi.property(key);
                if (isNullish(list)) continue;
                const int strokeCount = lengthOf(list);
                for (int si = 0; si < strokeCount; ++si) {
                  const QJSValue t = at(list, si);
                  const int len = lengthOf(t);
                  // Fewer than two numbers make no point.
                  if (len < 2) continue;
                  // The 1 marks the start of a stroke, where paint() lifts the pen.
                  o.strokes.push_back({clampCoord(intAt(t, 0) + ox), clampCoord(intAt(t, 1) + oy), 1});
                  for (int i = 2; i < len; i += 2)
                    o.strokes.push_back({clampCoord(intAt(t, i) + ox), clampCoord(intAt(t, i + 1) + oy), 0});
                }
              }
            }
          }
        }

        const QJSValue rec = item.property(QStringLiteral("RecResult"));
        if (!isNullish(rec) && !traits.hiddenCells) {
          const int recCount = lengthOf(rec);
          for (int i = 0; i < recCount; ++i) {
            const int c = intAt(rec, i);
            // Results that name no existing cell are dropped.
            if (c < 0 || c >= cellCount) continue;
            int q = 0;
            QRect rect;
            if (readGridRange(at(cells, c).property(QStringLiteral("GridRange")), q, rect) && onPage(pages, q))
              o.recognised.push_back(GridBox{c, q, rect});
          }
        }

        // Recognised cells need no test of their own: they pass the same placement test as boxes,
        // so without boxes there are none.
        if (traits.hiddenCells || (o.strokes.empty() && o.boxes.empty())) continue;

        const bool markedOnline =
            hasMarker && marker.isObject() && marker.property(QStringLiteral("mark_status")).toInt() == 1;
        o.mode = markedOnline ? ClickNone : clickModeOf(traits);
        // Score cells become a score bar only with a positive first split and while they are still
        // clickable, so a question marked online stays closed to clicks.
        if (traits.rule == pw::ScoringRule::ScoreCells && o.mode == ClickSingle &&
            s.hasOwnProperty(QStringLiteral("grid_split1")) && s.property(QStringLiteral("grid_split1")).toInt() > 0) {
          o.mode = ClickScoreBar;
          o.split1 = s.property(QStringLiteral("grid_split1")).toInt();
          o.split2 = s.property(QStringLiteral("grid_split2")).toInt();
        }
        m_overlays.push_back(std::move(o));
      }
    }
  }
  // Repaints even when no record is left, which clears the old outlines.
  update();
}

void PaperChecker::updatePage(int subject, int grid, bool sel, int other_sel) {
  for (SubjectOverlay& o : m_overlays) {
    // The loop goes on after a match because a question listed on two shown pages has two records.
    if (o.subject != subject) continue;
    if (sel) {
      if (o.selected.count(grid) == 0) {
        // selected needs an index into boxes, so a cell without a box here is not entered.
        for (size_t i = 0; i < o.boxes.size(); ++i) {
          if (o.boxes[i].grid == grid) {
            o.selected[grid] = int(i);
            break;
          }
        }
      }
    } else {
      o.selected.erase(grid);
    }
    // Replaces the remembered cell whether the call selects or deselects.
    o.otherSel = other_sel;
  }
  update();
}

bool PaperChecker::hits(const GridBox& box, QPoint p) const {
  const QRect r = scaledRect(box.rect, m_scaleInfo);
  // All four edges count as inside.
  return r.left() <= p.x() && p.x() <= r.right() && r.top() <= p.y() && p.y() <= r.bottom();
}

void PaperChecker::mousePressEvent(QMouseEvent* event) {
  if (acceptedMouseButtons() & event->button()) {
    m_pressPos = event->localPos();
    // Accepting the press makes this item the one that gets the release.
    event->accept();
  } else {
    QQuickPaintedItem::mousePressEvent(event);
  }
}

void PaperChecker::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

void PaperChecker::mouseReleaseEvent(QMouseEvent* event) {
  // Truncated like the box edges, so that points and boxes are compared on the same pixel grid.
  const QPoint release(truncToInt(event->localPos().x()), truncToInt(event->localPos().y()));
  const QPoint press(truncToInt(m_pressPos.x()), truncToInt(m_pressPos.y()));

  // The signal's receiver may assign viewInfo or call updatePage, which replace or change the
  // records: everything the signal needs is copied out before it is emitted.
  bool handled = false;
  // For add and remove, -1 means no cell.
  int subject = 0, add = -1, remove = -1;
  for (SubjectOverlay& o : m_overlays) {
    if (o.mode == ClickNone) continue;
    for (size_t bi = 0; bi < o.boxes.size(); ++bi) {
      const GridBox& box = o.boxes[bi];
      // Press and release must fall in the same box; dragging from one cell to another changes
      // nothing.
      if (!hits(box, release) || !hits(box, press)) continue;
      const int c = box.grid;
      const int pos = int(bi);
      subject = o.subject;
      const bool isSelected = o.selected.count(c) != 0;
      switch (o.mode) {
        case ClickSingle:
          if (pw::judgeTraits(o.judgeType).rule != pw::ScoringRule::Praise) {
            // A second click on the selected cell clears it, leaving the question without an
            // answer.
            if (!o.selected.empty() && o.selected.begin()->first == c) {
              o.selected.clear();
              remove = c;
            } else {
              // With cell 2 selected, a click on 4 gives remove = 2 and add = 4. If nothing
              // visible is selected but otherSel is 7, remove is 7. It has to be read before the
              // selection is cleared.
              remove = o.selected.empty() ? o.otherSel : o.selected.begin()->first;
              o.selected.clear();
              o.selected[c] = pos;
              o.otherSel = -1;
              add = c;
            }
          } else if (isSelected) {
            o.selected.erase(c);
            remove = c;
          } else {
            // Cell 0 is the praise flag, set on its own; the other cells replace each other.
            if (c != 0) {
              // upper_bound(0) skips the flag and finds the first other cell. With 0 and 3
              // selected, a click on 5 removes 3 and leaves 0 and 5; a click on 0 would leave 3
              // alone.
              const auto it = o.selected.upper_bound(0);
              if (it != o.selected.end()) {
                remove = it->first;
                o.selected.erase(it);
              }
            }
            o.selected[c] = pos;
            add = c;
          }
          break;
        // Cells are independent here, so a click sets either add or remove and leaves the other at
        // -1.
        case ClickToggle:
          if (isSelected) {
            o.selected.erase(c);
            remove = c;
          } else {
            o.selected[c] = pos;
            add = c;
          }
          break;
        case ClickScoreBar:
        default:
          if (isSelected) {
            o.selected.erase(c);
            remove = c;
          } else {
            // Each group holds its own answer: with splits 10 and 20 and cells 3 and 12 selected,
            // a click on 15 removes 12 and keeps 3.
            const int group = groupOf(o, c);
            for (auto it = o.selected.begin(); it != o.selected.end(); ++it) {
              if (groupOf(o, it->first) == group) {
                remove = it->first;
                o.selected.erase(it);
                // erase() has made the iterator invalid, so the loop must end here.
                break;
              }
            }
            // The group's ticked cell may have no box on the shown pages; only otherSel knows it
            // then.
            if (o.otherSel >= 0 && groupOf(o, o.otherSel) == group) {
              remove = o.otherSel;
              o.otherSel = -1;
            }
            o.selected[c] = pos;
            add = c;
          }
          break;
      }
      handled = true;
      // The first matching box wins, so one click changes one cell even where boxes overlap.
      break;
    }
    if (handled) break;
  }
  if (!handled) return;

  emit selChanged(subject, add, remove);
  event->accept();
  m_pressPos = QPointF(0, 0);
  update();
}

void PaperChecker::hoverEnterEvent(QHoverEvent*) { setCursor(Qt::ArrowCursor); }

void PaperChecker::hoverLeaveEvent(QHoverEvent*) { setCursor(Qt::ArrowCursor); }

// Uses the same test as a click, so the hand appears just where a press and release would act.
void PaperChecker::hoverMoveEvent(QHoverEvent* event) {
  const QPoint p(truncToInt(event->posF().x()), truncToInt(event->posF().y()));
  for (const SubjectOverlay& o : m_overlays) {
    if (o.mode == ClickNone) continue;
    for (const GridBox& box : o.boxes) {
      if (hits(box, p)) {
        setCursor(Qt::PointingHandCursor);
        event->accept();
        return;
      }
    }
  }
  setCursor(Qt::ArrowCursor);
}

// Later layers cover earlier ones: strokes, cells still to be answered, recognised cells, and the
// selection on top.
void PaperChecker::paint(QPainter* painter) {
  const double scale = m_scaleInfo;
  painter->setBrush(Qt::NoBrush);
  auto drawBox = [&](const GridBox& box) {
    // The outline runs along the scaled rectangle's own edge pixels.
    const QRect r = scaledRect(box.rect, scale);
    // drawRect() with a QRect puts its far edge at left + width, so the width passed is one less
    // than the pixel count: edges 15 and 21 need 6, not 7.
    painter->drawRect(QRect(r.left(), r.top(), r.right() - r.left(), r.bottom() - r.top()));
  };

  QPainterPath path;
  for (const SubjectOverlay& o : m_overlays) {
    // The first point of each record starts a new line too, so one question's strokes are not
    // joined to those of the one before.
    for (size_t i = 0; i < o.strokes.size(); ++i) {
      const StrokePoint& pt = o.strokes[i];
      const QPointF at(pt.x * scale, pt.y * scale);
      if (i == 0 || pt.startsStroke > 0)
        path.moveTo(at);
      else
        path.lineTo(at);
    }
  }
  // The stroke width grows with the picture, while the box outlines keep a fixed width.
  painter->setPen(layerPen(255, 0, 0, scale));
  painter->drawPath(path);

  painter->setPen(layerPen(255, 0, 255, 2));
  for (const SubjectOverlay& o : m_overlays) {
    if (pw::judgeTraits(o.judgeType).rule == pw::ScoringRule::ScoreCells && o.split1 >= 0 && o.mode != ClickNone) {
      for (const GridBox& box : o.boxes) {
        const int group = groupOf(o, box.grid);
        bool groupAnswered = false;
        // Groups are judged one by one: with splits 10 and 20 and only cell 3 selected, cells 0 to
        // 9 lose their outline and the others keep it.
        for (const auto& entry : o.selected) groupAnswered |= groupOf(o, entry.first) == group;
        if (!groupAnswered) drawBox(box);
      }
    } else if (showsUnansweredCells(o.judgeType) && o.mode != ClickNone && o.selected.empty() && o.otherSel < 0) {
      // Reached only when otherSel is negative too: a tick on a page that is not shown counts as
      // an answer.
      for (const GridBox& box : o.boxes) drawBox(box);
    }
  }

  if (m_scanBoxVisible != 0) {
    painter->setPen(layerPen(204, 204, 204, 1));
    for (const SubjectOverlay& o : m_overlays) {
      if (showsRecognisedCells(o.judgeType) && o.mode != ClickNone)
        for (const GridBox& box : o.recognised) drawBox(box);
    }
  }

  painter->setPen(layerPen(0, 255, 0, 2));
  for (const SubjectOverlay& o : m_overlays) {
    if (o.mode == ClickNone) continue;
    // The index stays valid because boxes is filled only during a rebuild, and selected is filled
    // with positions in that same list.
    for (const auto& entry : o.selected) drawBox(o.boxes[size_t(entry.second)]);
  }
}
