/*
 * Serves script objects to QML views as list rows, looking each role up in the row's object on
 * request. Row changes are bracketed by the begin and end calls of QAbstractListModel, so attached
 * views stay in step with m_rows. Edits to a row's contents go through updateModify, which makes
 * views read it again. Row numbers are checked with isRow before m_rows is indexed.
 */
#include "paperlistmodel.h"

PaperListModel::PaperListModel(QObject* parent) : QAbstractListModel(parent) {}

// Rows have no children: a row index as parent has none, or generic views and proxies would
// descend into every row without end.
int PaperListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QHash<int, QByteArray> PaperListModel::roleNames() const {
  return {{SectionRole, "section"}, {NameRole, "name"},     {CodeRole, "code"},      {IdxRole, "idx"},
          {ErrRole, "err"},         {StatusRole, "status"}, {CheckedRole, "checked"}};
}

QVariant PaperListModel::data(const QModelIndex& modelIndex, int role) const {
  // Views only pass rows the model announced; a stale index handed in from a script must not
  // read past the rows.
  if (!modelIndex.isValid() || !isRow(modelIndex.row())) return QVariant();
  const QJSValue& row = m_rows.at(modelIndex.row());
  switch (role) {
    case SectionRole: {
      const QJSValue v = row.property(QStringLiteral("section"));
      return v.isNumber() ? v.toInt() : 0;
    }
    case NameRole:
      return row.property(QStringLiteral("name")).toString();
    case CodeRole:
      return row.property(QStringLiteral("code")).toString();
    case IdxRole:
      return row.property(QStringLiteral("idx")).toString();
    case ErrRole:
      return row.property(QStringLiteral("err")).toString();
    case StatusRole:
      return row.property(QStringLiteral("status")).toString();
    case CheckedRole: {
      const QJSValue v = row.property(QStringLiteral("checked"));
      // Views get 1 or 0, and anything but a real boolean, such as a missing property, counts as
      // 0.
      return v.isBool() ? int(v.toBool()) : 0;
    }
    default:
      return QVariant();
  }
}

void PaperListModel::clear() {
  // An empty list would announce the invalid range 0 to -1.
  if (m_rows.isEmpty()) return;
  beginRemoveRows(QModelIndex(), 0, count() - 1);
  m_rows.clear();
  endRemoveRows();
  emit countChanged();
}

QJSValue PaperListModel::get(int idx) const {
  if (!isRow(idx)) return QJSValue(QJSValue::UndefinedValue);
  return m_rows.at(idx);
}

void PaperListModel::updateModify(int idx) {
  if (!isRow(idx)) return;
  const QModelIndex cell = index(idx, 0);
  // The empty role list means that every role may have changed.
  emit dataChanged(cell, cell, {});
}

void PaperListModel::setProperty(int index, QString property, QJSValue value) {
  if (!isRow(index)) return;
  m_rows[index].setProperty(property, value);
  updateModify(index);
}

void PaperListModel::remove(int row) {
  if (isRow(row)) {
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.removeAt(row);
    endRemoveRows();
  }
  emit countChanged();
}

void PaperListModel::move(int from, int to, int) {
  if (!isRow(from) || !isRow(to)) return;
  // Qt wants the row to insert before, counted before the move: taking row 1 to row 3 passes 4.
  // With from equal to to, beginMoveRows refuses and nothing changes.
  if (!beginMoveRows(QModelIndex(), from, from, QModelIndex(), from < to ? to + 1 : to)) return;
  m_rows.move(from, to);
  endMoveRows();
}

void PaperListModel::append(QJSValue item) {
  beginInsertRows(QModelIndex(), count(), count());
  m_rows.append(item);
  endInsertRows();
  emit countChanged();
}
