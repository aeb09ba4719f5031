// A list model whose rows are the script objects the review page appends. It keeps no copy of
// what it shows: every role is read from the row's object when a view asks for it.
#pragma once

#include <QAbstractListModel>
#include <QJSValue>
#include <QList>

class PaperListModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  // Roles start at 0; views address them by name.
  enum Role { SectionRole = 0, NameRole, CodeRole, IdxRole, ErrRole, StatusRole, CheckedRole };

  explicit PaperListModel(QObject* parent = nullptr);

  int count() const { return int(m_rows.size()); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QHash<int, QByteArray> roleNames() const override;

  // The invokable setProperty below hides QObject's.
  using QObject::setProperty;

  Q_INVOKABLE void clear();
  Q_INVOKABLE QJSValue get(int idx) const;
  Q_INVOKABLE void updateModify(int idx);
  Q_INVOKABLE void setProperty(int index, QString property, QJSValue value);
  Q_INVOKABLE void remove(int row);
  Q_INVOKABLE void move(int from, int to, int n);
  Q_INVOKABLE QVariant data(const QModelIndex& modelIndex, int role) const override;
  Q_INVOKABLE void append(QJSValue item);

 signals:
  void countChanged();

 private:
  bool isRow(int row) const { return row >= 0 && row < m_rows.size(); }

  QList<QJSValue> m_rows;
};
