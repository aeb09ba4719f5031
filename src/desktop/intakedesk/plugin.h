// The QML extension plug-in of module qv.cadrel.Intakedesk. The module's pages and pictures
// are compiled into the library as resources, registered while it is loaded.
#pragma once

#include <QCollator>
#include <QQmlExtensionPlugin>
#include <QQuickItem>

class IntakedeskPlugin : public QQmlExtensionPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QQmlExtensionInterface")

 public:
  void registerTypes(const char* uri) override;
};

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
