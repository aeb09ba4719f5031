// IntakedeskDriver / PresslineDriver: starts Pagewright with this object's message window as the
// host, answers its configuration and template requests from inside their handlers, and turns
// its notices and result records into QML signals; in printer mode it hands Pagewright a print
// job file and reports the PDF.
#pragma once

#include <QByteArray>
#include <QJSValue>
#include <QProcess>
#include <QString>
#include <optional>

#include "intakedesk.h"
#include "message_ipc.h"
#include "windows.h"

class IntakedeskImpl : public Intakedesk {
  Q_OBJECT

 public:
  explicit IntakedeskImpl(QObject* parent = nullptr);
  ~IntakedeskImpl() override;

  // The title Pagewright finds this object's window by: the fixed title while no other live
  // window has it, else the fixed title + "_" + a number.
  QString hostTitle() const { return title_; }

  // One result record as QML gets it.
  struct Record {
    QString uuid;
    int section = 0;
    QString batchSeq;
    int recogQuality = 0;
    QString data;
  };
  // Nothing for a malformed record, a uuid that is neither empty nor a paper id, or a batch
  // sequence name that is no plain name (QML makes file paths of both); why, in `why` when given.
  static std::optional<Record> parseRecord(const QByteArray& payload, QString* why = nullptr);
  // Pagewright's picture-folder argument: absolute, clean, ending in exactly one "/".
  static QString scanFolderArgument(const QString& path);
  // The print job folder, ending in "/": TEMP when set and not empty, else the temp folder, +
  // "cadrel_printer/".
  static QString printFolder();
  // Creates the print job folder (mode 0700) when missing; false when it is a symbolic link, not
  // a folder, not the user's or open to others.
  static bool preparePrintFolder(const QString& folder, QString* why = nullptr);
  // A template request as a folder name may take it (pw::isPaperId).
  static bool isPaperUuid(const QString& text);
  // How long a template request waits for its download, and how long the end of Pagewright's
  // process waits for its last notice before the end is reported.
  static int templateWaitMs();
  static int endGraceMs();

 public slots:
  bool StartScan(QString path = QString()) override;
  bool NextScan() override;
  bool ExitScan() override;
  bool SetDowloader(QJSValue cb) override;
  bool MakePrinterOutput(QString text) override;

 private slots:
  void onWorkerCopyData(void* message);
  void onWorkerMessage(void* message);

 private:
  enum class Mode { None, Scan, Print };

  bool ownScanRunning() const;
  HWND workerWindow() const;
  void startWorker(const QStringList& arguments);
  // Ends this object's Pagewright by its own hand and reports the start it belonged to, unless a
  // new scan replaces a scan (the new run reports for both).
  void closeWorker(Mode next);
  void workerEnded(bool failedToStart);
  void reportEnd(quint64 serial);
  void answerConfig(WPARAM token);
  void answerTemplate(WPARAM token, const QByteArray& request);
  void sendCopyData(WPARAM token, ULONG_PTR kind, const QByteArray& bytes);

  bool sessionActive_ = false;
  QJSValue downloader_;
  MessageIPC window_;
  QProcess process_;
  QString printDir_;

  QString title_;
  Mode mode_ = Mode::None;
  quint64 serial_ = 0;         // one per start; a late end report of an older start is dropped
  bool closing_ = false;       // the process is being closed by this object
  bool runOpen_ = false;       // a recognition run whose end has not been reported
  bool printPending_ = false;  // a print job whose printerOutput has not been emitted
  int lastJudged_ = 0;
};
