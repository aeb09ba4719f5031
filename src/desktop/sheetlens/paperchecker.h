// The answer-sheet overlay laid over one page picture of the review page: it turns the sheet's
// view object into plain records once per assignment, paints them, and turns clicks on answer
// cells into selection changes reported with selChanged.
#pragma once

#include <QJSValue>
#include <QPointF>
#include <QQuickPaintedItem>
#include <QRect>
#include <QVariant>

#include <map>
#include <vector>

// One answer cell of a question on a shown picture.
struct GridBox {
  int grid = 0;  // cell index into the question's GridDetail and checkGrid
  int page = 0;  // picture index
  QRect rect;    // picture pixels; right() and bottom() are inclusive edges
};

// One point of an online marker's stroke, in picture pixels.
struct StrokePoint {
  int x = 0;
  int y = 0;
  int startsStroke = 0;  // 1 for the first point of a stroke
};

enum ClickMode { ClickNone = 0, ClickSingle = 1, ClickToggle = 2, ClickScoreBar = 3 };

// One question shown on the item.
struct SubjectOverlay {
  int subject = 0;  // index into viewInfo.subjects
  int mode = ClickNone;
  int judgeType = 0;
  int otherSel = -1;            // a selected cell on a picture the item does not show
  std::map<int, int> selected;  // cell index -> position of its box in boxes
  std::vector<GridBox> boxes;
  std::vector<StrokePoint> strokes;
  std::vector<GridBox> recognised;
  int split1 = -1;  // carry score bar: first cell of group 2
  int split2 = -1;  // carry score bar: first cell of group 3
};

class PaperChecker : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(int scanBoxVisible READ scanBoxVisible WRITE setScanBoxVisible NOTIFY scanBoxVisibleChanged FINAL)
  Q_PROPERTY(double scaleInfo READ scaleInfo WRITE setScaleInfo NOTIFY scaleInfoChanged FINAL)
  Q_PROPERTY(QJSValue viewInfo READ viewInfo WRITE setViewInfo NOTIFY viewInfoChanged)
  Q_PROPERTY(QJSValue pagesInfo READ pagesInfo WRITE setPagesInfo NOTIFY pagesInfoChanged)

 public:
  explicit PaperChecker(QQuickItem* parent = nullptr);

  int scanBoxVisible() const { return m_scanBoxVisible; }
  double scaleInfo() const { return m_scaleInfo; }
  QJSValue viewInfo() const { return m_viewInfo; }
  QJSValue pagesInfo() const { return m_pagesInfo; }

  // The records as the last rebuild and the clicks since left them (read-only).
  const std::vector<SubjectOverlay>& overlays() const { return m_overlays; }

  // The item-pixel rectangle where a box is drawn and hit at the given scale.
  static QRect scaledRect(const QRect& pictureRect, double scale);

  // Every clickable answer cell as {question (its title), cell, selected, x, y, w, h} in item
  // pixels: where the test hooks' scene dump tells a driver of real input events to aim.
  Q_INVOKABLE QVariantList hitBoxes() const;

 signals:
  void scanBoxVisibleChanged(int val);
  void scaleInfoChanged(double val);
  void viewInfoChanged(QJSValue val);
  void pagesInfoChanged(QJSValue val);
  void selChanged(int subject, int add, int remove);

 public slots:
  void setScanBoxVisible(int val);
  void setScaleInfo(double val);
  void setViewInfo(QJSValue val);
  void setPagesInfo(QJSValue val);
  void updatePage(int subject, int grid, bool sel, int other_sel = -1);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void hoverEnterEvent(QHoverEvent* event) override;
  void hoverMoveEvent(QHoverEvent* event) override;
  void hoverLeaveEvent(QHoverEvent* event) override;

 public:
  void paint(QPainter* painter) override;

 private:
  void rebuildOverlays();
  bool hits(const GridBox& box, QPoint p) const;

  QPointF m_pressPos;
  int m_scanBoxVisible = 1;
  double m_scaleInfo = 1.0;
  QJSValue m_viewInfo;
  QJSValue m_pagesInfo;
  std::vector<SubjectOverlay> m_overlays;
};
