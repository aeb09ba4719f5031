// The worker bridge as QML sees it: recognition scans and print jobs through Pagewright.
#pragma once

#include <QJSValue>
#include <QObject>
#include <QString>

class Intakedesk : public QObject {
  Q_OBJECT
  Q_PROPERTY(QJSValue config READ config WRITE setConfig NOTIFY configChanged)

 public:
  explicit Intakedesk(QObject* parent = nullptr) : QObject(parent) {}

  // A copy of the stored value; undefined until QML first assigns one.
  QJSValue config() const { return config_; }
  void setConfig(QJSValue value) {
    config_ = value;
    emit configChanged(value);
  }

 signals:
  void configChanged(QJSValue val);
  void scanProgress(int scanCnt, int scanFlag);
  void recognitionProgress(int recCnt, int recFlag);
  // Emitted by QML when a download that the downloader began has ended.
  void downloadComplete(QString uuid, int errcode);
  void writeRecognitionData(QString uuid, int section, QString batchSeq, int recogQuality, QString data);
  void printerOutput(int ret, QString path);

 public slots:
  virtual bool StartScan(QString path = QString()) = 0;
  virtual bool NextScan() = 0;
  virtual bool ExitScan() = 0;
  virtual bool SetDowloader(QJSValue cb) = 0;
  virtual bool MakePrinterOutput(QString text) = 0;

 protected:
  QJSValue config_;
};
