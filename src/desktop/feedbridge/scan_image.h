// The image-only scanning bridge as QML sees it.
#pragma once

#include <QJSValue>
#include <QObject>
#include <QString>

class ScanImage : public QObject {
  Q_OBJECT
  Q_PROPERTY(QJSValue config READ config WRITE setConfig NOTIFY configChanged)

 public:
  explicit ScanImage(QObject* parent = nullptr) : QObject(parent) {}

  // A copy of the stored value; undefined until QML first assigns one.
  QJSValue config() const { return config_; }
  virtual void setConfig(QJSValue value) = 0;

 signals:
  void configChanged(QJSValue val);
  void scanProgress(int scanCnt, int scanFlag);

 public slots:
  virtual bool StartScan(QString path = QString()) = 0;
  virtual bool NextScan() = 0;
  virtual bool ExitScan() = 0;

 protected:
  QJSValue config_;
};
