#include "intakedesk_impl.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QVariantMap>
#include <QtDebug>

#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "protocol.h"
#include "test_time_scale.h"

namespace {

// How long a template request waits for downloadComplete before it is answered as after a
// failed download.
constexpr int kTemplateWaitMs = 10 * 60 * 1000;
// Pagewright posts its last notice just before it exits; the notice and the process's end reach
// this object in either order, so an end is reported only once the notice had time to come.
constexpr int kEndGraceMs = 2000;

}  // namespace

// Tests shorten both with their time scale.
int IntakedeskImpl::templateWaitMs() { return cadrel::scaledMs(kTemplateWaitMs, cadrel::testTimeScale()); }
int IntakedeskImpl::endGraceMs() { return cadrel::scaledMs(kEndGraceMs, cadrel::testTimeScale()); }

IntakedeskImpl::IntakedeskImpl(QObject* parent) : Intakedesk(parent), process_(this) {
  connect(&window_, &MessageIPC::sendIpcMessage, this, &IntakedeskImpl::onWorkerCopyData, Qt::DirectConnection);
  connect(&window_, &MessageIPC::sendNotifyMessage, this, &IntakedeskImpl::onWorkerMessage, Qt::DirectConnection);

  // Pagewright looks its host up by title: a second live bridge takes a title of its own, so
  // each Pagewright talks to the object that started it.
  const QString fixed = QString::fromLatin1(pw::kHostWindowTitle);
  title_ = fixed;
  for (int n = 1; FindWindowW(nullptr, title_.toStdWString().c_str()) != nullptr; ++n)
    title_ = fixed + QLatin1Char('_') + QString::number(n);
  if (window_.handle() != nullptr) SetWindowTextW(window_.handle(), title_.toStdWString().c_str());

  // Pagewright's log goes nowhere (standard output) or to ours (standard error): nothing is
  // kept in a pipe that nobody reads.
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.setStandardOutputFile(QProcess::nullDevice());
  connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) workerEnded(true);
  });
  connect(&process_, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
          [this](int, QProcess::ExitStatus) { workerEnded(false); });
}

IntakedeskImpl::~IntakedeskImpl() {
  // Nothing reaches this object any more: a request that comes while Pagewright is told to stop
  // finds no handler and gets no reply, and no end is reported.
  window_.disconnect(this);
  process_.disconnect(this);
  if (ownScanRunning()) SendMessageW(workerWindow(), pw::WM_EXIT_SCAN, 0, 0);
  sessionActive_ = false;
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    process_.waitForFinished(10000);
  }
}

// ---- Pure rules ----

std::optional<IntakedeskImpl::Record> IntakedeskImpl::parseRecord(const QByteArray& payload, QString* why) {
  auto fail = [why](const QString& reason) {
    if (why != nullptr) *why = reason;
    return std::nullopt;
  };
  std::optional<pw::CheckJobRecord> job =
      pw::parseWriteCheckJob(std::string_view(payload.constData(), static_cast<size_t>(payload.size())));
  if (!job) return fail(QStringLiteral("not four fields"));
  // A one-character key leaves the uuid empty: the page shows such a record as abnormal.
  if (!job->paperUuid.empty() && !pw::isPaperId(job->paperUuid))
    return fail(QStringLiteral("paper uuid is no paper id"));
  if (!pw::isPlainFolderName(job->batchSeq)) return fail(QStringLiteral("batch sequence name is no plain name"));
  Record r;
  r.uuid = QString::fromStdString(job->paperUuid);
  r.section = job->section;
  r.batchSeq = QString::fromUtf8(job->batchSeq.data(), static_cast<int>(job->batchSeq.size()));
  r.recogQuality = job->recogQuality;
  r.data = QString::fromUtf8(job->resultJson.data(), static_cast<int>(job->resultJson.size()));
  return r;
}

QString IntakedeskImpl::scanFolderArgument(const QString& path) {
  // On this system "\" is a character of a name, not a separator: the folder always gets "/".
  QString folder = QDir::cleanPath(QDir(path).absolutePath());
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  return folder;
}

QString IntakedeskImpl::printFolder() {
  // An empty TEMP would name the current folder.
  QString base = qEnvironmentVariable("TEMP");
  if (base.isEmpty()) base = QDir::tempPath();
  QString folder = QDir::cleanPath(QDir(base).absolutePath());
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  return folder + QLatin1String(pw::kPrintFolderName) + QLatin1Char('/');
}

bool IntakedeskImpl::preparePrintFolder(const QString& folder, QString* why) {
  auto fail = [why](const QString& reason) {
    if (why != nullptr) *why = reason;
    return false;
  };
  QString dir = folder;
  while (dir.size() > 1 && dir.endsWith(QLatin1Char('/'))) dir.chop(1);
  const QString parent = QFileInfo(dir).path();
  if (!QDir().mkpath(parent)) return fail(QStringLiteral("cannot create ") + parent);
  const QByteArray native = QFile::encodeName(dir);
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return fail(QStringLiteral("cannot create ") + dir);
  // The job file and the PDF are written and read by path: the folder must be ours alone.
  struct stat st {};
  if (::lstat(native.constData(), &st) != 0) return fail(QStringLiteral("cannot read ") + dir);
  if (S_ISLNK(st.st_mode)) return fail(dir + QStringLiteral(" is a symbolic link"));
  if (!S_ISDIR(st.st_mode)) return fail(dir + QStringLiteral(" is no folder"));
  if (st.st_uid != ::geteuid()) return fail(dir + QStringLiteral(" belongs to another user"));
  if ((st.st_mode & 077) != 0) return fail(dir + QStringLiteral(" is open to other users"));
  return true;
}

bool IntakedeskImpl::isPaperUuid(const QString& text) { return pw::isPaperId(text.toStdString()); }

// ---- Slots ----

bool IntakedeskImpl::StartScan(QString path) {
  sessionActive_ = true;
  closeWorker(Mode::Scan);

  // A driver that some host started would hold the scanner.
  HWND driver = FindWindowA(pw::kDriverWindowClass, nullptr);
  if (driver != nullptr) PostMessageW(driver, pw::WM_STOP_ACQUIRE, 0, 0);

  QStringList arguments{QLatin1String(pw::kScanModeArg), title_};
  if (!path.isEmpty()) arguments << scanFolderArgument(path);
  mode_ = Mode::Scan;
  runOpen_ = true;
  lastJudged_ = 0;
  startWorker(arguments);
  return true;
}

bool IntakedeskImpl::NextScan() {
  if (!sessionActive_ || !ownScanRunning()) return StartScan(QString());
  runOpen_ = true;
  SendMessageW(workerWindow(), pw::WM_NEXT_SCAN, 0, 0);
  return true;
}

bool IntakedeskImpl::ExitScan() {
  // Only this object's own scan is stopped, never another bridge's.
  if (ownScanRunning()) SendMessageW(workerWindow(), pw::WM_EXIT_SCAN, 0, 0);
  sessionActive_ = false;
  return true;
}

bool IntakedeskImpl::SetDowloader(QJSValue cb) {
  if (!cb.isCallable()) return false;
  downloader_ = cb;
  return true;
}

bool IntakedeskImpl::MakePrinterOutput(QString text) {
  printDir_ = printFolder();
  QString why;
  if (!preparePrintFolder(printDir_, &why)) {
    qWarning().noquote() << "Feedbridge: print folder refused:" << why;
    return false;
  }
  QFile job(printDir_ + QLatin1String(pw::kPrintJobFile));
  if (!job.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    qWarning().noquote() << "Feedbridge: cannot write" << job.fileName();
    return false;
  }
  const QByteArray bytes = text.toUtf8();
  const bool written = job.write(bytes) == bytes.size() && job.flush();
  job.close();
  if (!written) {
    qWarning().noquote() << "Feedbridge: cannot write" << job.fileName();
    return false;
  }

  closeWorker(Mode::Print);
  // An old PDF must never count as this job's.
  const QString pdf = printDir_ + QLatin1String(pw::kPrintOutputFile);
  if (QFileInfo(pdf).exists() || QFileInfo(pdf).isSymLink()) {
    if (!QFile::remove(pdf)) {
      qWarning().noquote() << "Feedbridge: cannot remove the old" << pdf;
      return false;
    }
  }
  mode_ = Mode::Print;
  printPending_ = true;
  // Pagewright reads "/" as well as "\"; on this system "\" would be part of a name.
  startWorker(QStringList{QLatin1String(pw::kPrinterModeArg), title_, printDir_});
  return true;
}

// ---- Pagewright's process ----

bool IntakedeskImpl::ownScanRunning() const { return mode_ == Mode::Scan && process_.state() != QProcess::NotRunning; }

// The window of the Pagewright this object started: another bridge's Pagewright has a window of
// the same class, and its replies and scan commands must never reach it.
HWND IntakedeskImpl::workerWindow() const {
  const qint64 pid = process_.processId();
  if (pid <= 0) return nullptr;
  for (HWND w = FindWindowExW(nullptr, nullptr, pw::kWorkerWindowClassW, nullptr); w != nullptr;
       w = FindWindowExW(nullptr, w, pw::kWorkerWindowClassW, nullptr)) {
    DWORD owner = 0;
    if (GetWindowThreadProcessId(w, &owner) != 0 && static_cast<qint64>(owner) == pid) return w;
  }
  return nullptr;
}

void IntakedeskImpl::startWorker(const QStringList& arguments) {
  ++serial_;
  process_.start(QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(pw::kWorkerProgram),
                 arguments, QIODevice::ReadWrite);
}

void IntakedeskImpl::closeWorker(Mode next) {
  closing_ = true;
  process_.close();
  closing_ = false;
  ++serial_;  // an end report still on its way belongs to the closed start
  if (mode_ == Mode::Scan) {
    // A new scan's own end notice ends the page's run; one for the replaced scan would end it early.
    if (next != Mode::Scan && runOpen_) {
      runOpen_ = false;
      sessionActive_ = false;
      emit recognitionProgress(lastJudged_, 1);
    }
  } else if (mode_ == Mode::Print && printPending_) {
    printPending_ = false;
    emit printerOutput(1, printDir_ + QLatin1String(pw::kPrintOutputFile));
  }
  runOpen_ = false;
  mode_ = Mode::None;
}

void IntakedeskImpl::workerEnded(bool failedToStart) {
  if (closing_) return;
  const quint64 serial = serial_;
  if (failedToStart) {
    qWarning() << "Feedbridge: Pagewright could not be started:" << process_.errorString();
    reportEnd(serial);
    return;
  }
  QTimer::singleShot(endGraceMs(), this, [this, serial] { reportEnd(serial); });
}

// Every start ends in a signal: a scan whose run was still open, a print job without its notice.
void IntakedeskImpl::reportEnd(quint64 serial) {
  if (serial != serial_) return;
  if (mode_ == Mode::Scan) {
    sessionActive_ = false;
    if (runOpen_) {
      runOpen_ = false;
      emit recognitionProgress(lastJudged_, 1);
    }
  } else if (mode_ == Mode::Print && printPending_) {
    printPending_ = false;
    emit printerOutput(1, printDir_ + QLatin1String(pw::kPrintOutputFile));
  }
}

// ---- Messages ----

void IntakedeskImpl::onWorkerMessage(void* message) {
  const MSG* msg = static_cast<const MSG*>(message);
  switch (msg->message) {
    case pw::WM_JUDGE_PROGRESS: {
      const int count = static_cast<int>(msg->wParam);
      const int flag = static_cast<int>(msg->lParam);
      lastJudged_ = count;
      if (flag == 1) runOpen_ = false;
      emit recognitionProgress(count, flag);
      break;
    }
    case pw::WM_SCAN_PROGRESS:
      emit scanProgress(static_cast<int>(msg->wParam), static_cast<int>(msg->lParam));
      break;
    case pw::WM_GET_CONFIG:
      answerConfig(msg->wParam);
      break;
    case pw::WM_PRINTER_DONE: {
      if (mode_ != Mode::Print || !printPending_) break;  // no job of ours waits for it
      printPending_ = false;
      const QString path = printDir_ + QLatin1String(pw::kPrintOutputFile);
      const int ret = QFileInfo::exists(path) ? static_cast<int>(msg->wParam) : 1;
      emit printerOutput(ret, path);
      break;
    }
    case pw::WM_STOP_ACQUIRE:
      sessionActive_ = false;
      break;
    default:
      break;
  }
}

void IntakedeskImpl::onWorkerCopyData(void* message) {
  const MSG* msg = static_cast<const MSG*>(message);
  const auto* record = reinterpret_cast<const COPYDATASTRUCT*>(msg->lParam);
  if (record == nullptr || record->cbData == 0 || record->lpData == nullptr) return;
  const QByteArray bytes(static_cast<const char*>(record->lpData), static_cast<int>(record->cbData));
  if (record->dwData == pw::COPYDATA_QUERY_FORMAT_MODEL) {
    answerTemplate(msg->wParam, bytes);
  } else if (record->dwData == pw::COPYDATA_WRITE_CHECK_JOB) {
    QString why;
    std::optional<Record> r = parseRecord(bytes, &why);
    if (!r) {
      qWarning().noquote() << "Feedbridge: result record dropped:" << why;
      return;
    }
    emit writeRecognitionData(r->uuid, r->section, r->batchSeq, r->recogQuality, r->data);
  }
}

void IntakedeskImpl::sendCopyData(WPARAM token, ULONG_PTR kind, const QByteArray& bytes) {
  COPYDATASTRUCT record{};
  record.dwData = kind;
  record.cbData = static_cast<DWORD>(bytes.size());
  record.lpData = const_cast<char*>(bytes.constData());
  // The token goes back as the 32-bit value it is.
  SendMessageW(workerWindow(), WM_COPYDATA, static_cast<WPARAM>(static_cast<uint32_t>(token)),
               reinterpret_cast<LPARAM>(&record));
}

void IntakedeskImpl::answerConfig(WPARAM token) {
  // QVariantMap keeps its keys sorted; a never-assigned config gives "{}".
  const QVariantMap map = config_.toVariant().toMap();
  const QByteArray json = QJsonDocument::fromVariant(map).toJson(QJsonDocument::Compact);
  sendCopyData(token, pw::COPYDATA_CONFIG_REPLY, json);
}

void IntakedeskImpl::answerTemplate(WPARAM token, const QByteArray& bytes) {
  const QString request = QString::fromUtf8(bytes);
  if (request.isEmpty()) return;
  // The request becomes a folder name on the QML side.
  if (!isPaperUuid(request)) {
    qWarning() << "Feedbridge: a template request that is no paper uuid gets no reply";
    return;
  }

  QPointer<IntakedeskImpl> guard(this);
  bool atHand = true;
  if (downloader_.isCallable()) {
    QJSValue result = QJSValue(downloader_).call(QJSValueList{request});
    if (result.isError()) {
      qWarning().noquote() << "Feedbridge: the template downloader failed:" << result.toString();
    } else {
      atHand = result.toBool();
    }
  } else {
    qWarning() << "Feedbridge: a template was asked for and no downloader is set";
  }
  if (guard.isNull()) return;  // the downloader ended this object

  if (!atHand) {
    // Web replies, clicks and further window messages are handled meanwhile; this object may be
    // destroyed in here, so nothing of it is used before the guard has been looked at.
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &Intakedesk::downloadComplete, &loop, &QEventLoop::quit);
    connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
    connect(&process_, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop, &QEventLoop::quit);
    connect(&process_, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    const quint64 serial = serial_;
    limit.start(templateWaitMs());
    if (process_.state() != QProcess::NotRunning) loop.exec();
    if (guard.isNull()) return;
    if (!limit.isActive()) qWarning() << "Feedbridge: no template download ended in time; answering as after a failure";
    if (serial != serial_) return;  // a new start replaced the Pagewright that asked
  }

  const QString reply = QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1Char('\n') + request;
  // The system's 8-bit code page is UTF-8 here.
  sendCopyData(token, pw::COPYDATA_FORMAT_MODEL_REPLY, reply.toUtf8());
}
