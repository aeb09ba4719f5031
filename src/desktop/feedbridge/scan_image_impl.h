// ScanImageDriver: starts driver with its own message window as the host, turns every page that
// driver hands over into a numbered half-size JPEG in the save folder and tells QML with
// scanProgress.
#pragma once

#include <QProcess>
#include <QString>
#include <cstddef>
#include <cstdint>

#include "message_ipc.h"
#include "scan_image.h"
#include "windows.h"

class ScanImageImpl : public ScanImage {
  Q_OBJECT

 public:
  explicit ScanImageImpl(QObject* parent = nullptr);
  ~ScanImageImpl() override;

  void setConfig(QJSValue value) override;

  // One page of the shared memory (view of mapSize bytes), lParam as driver sent it. True when a
  // page was saved (and scanProgress (0, 0) emitted). Public for the page benchmark.
  bool handlePage(const uint8_t* view, size_t mapSize, intptr_t lParam);

  HWND messageWindow() const { return window_.handle(); }

 public slots:
  bool StartScan(QString path = QString()) override;
  bool NextScan() override;
  bool ExitScan() override;

 private slots:
  void onDriverMessage(void* message);

 private:
  bool saveDibPage(const uint8_t* view, size_t mapSize);
  bool saveHalfSize(const QString& loadedFrom);
  void driverGone();

  HWND driverWindow_ = nullptr;
  QString tmpPath_;
  QString savePath_;
  int pagesSaved_ = 0;
  // Declared before the process: the process (and a driver still running) goes first.
  MessageIPC window_;
  QProcess process_;
  // A start whose end has not been told to QML yet.
  bool reportPending_ = false;
};
