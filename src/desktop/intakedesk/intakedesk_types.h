// The C++ types of module qv.cadrel.Intakedesk.
#pragma once

#include <QCollator>
#include <QQuickItem>

// An empty item type of the module.
class MyItem : public QQuickItem {
  Q_OBJECT

 public:
  explicit MyItem(QQuickItem* parent = nullptr) : QQuickItem(parent) {}
};

// The comparison the teacher grouping sorts with: the zh-Hans-CN collation (pinyin order for
// Han characters), accents counting and case not, whatever the process locale is.
class Collation : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool available READ available CONSTANT)

 public:
  explicit Collation(QObject* parent = nullptr);
  bool available() const { return available_; }
  Q_INVOKABLE int compare(const QString& a, const QString& b) const;

 private:
  QCollator collator_;
  bool available_ = false;
};
