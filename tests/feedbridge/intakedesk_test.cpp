// The worker bridge against a stand-in of Pagewright: this program started again by the bridge,
// owning a window of Pagewright's class and logging what it receives: the replies it gets
// (configuration, templates), which records reach QML, the template wait's ends, messages to
// Pagewright only from the object whose scan runs and only to the Pagewright it started, unique
// host titles, and the rules for the folders that become Pagewright's arguments.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJSEngine>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <QElapsedTimer>
#include <atomic>
#include <functional>
#include <csignal>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "intakedesk_impl.h"
#include "protocol.h"

namespace {

// This program run again as the bridge's "Pagewright" (the bridge starts the "Pagewright" script
// beside the program's copy, which runs it with FEEDBRIDGE_WORKER_LOG set): it owns a window of
// Pagewright's class and writes a line per message received to that log, "ready" first.
int runWorkerStandIn(const QByteArray& logPath) {
  static std::FILE* log = std::fopen(logPath.constData(), "a");
  if (log == nullptr) return 1;
  struct Proc {
    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
      if (msg == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
      }
      if (msg != WM_TIMER && msg != WM_CLOSE && msg != WM_CREATE) {
        ULONG_PTR kind = 0;
        QByteArray data;
        if (msg == WM_COPYDATA) {
          const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
          kind = cds->dwData;
          data = QByteArray(static_cast<const char*>(cds->lpData), static_cast<int>(cds->cbData));
        }
        std::fprintf(log, "%u %llu %llu %s\n", msg, static_cast<unsigned long long>(wParam),
                     static_cast<unsigned long long>(kind), data.toHex().constData());
        std::fflush(log);
      }
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
  };
  WNDCLASSW wc{};
  wc.lpfnWndProc = &Proc::proc;
  wc.lpszClassName = pw::kWorkerWindowClassW;
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowExW(0, pw::kWorkerWindowClassW, pw::kWorkerWindowClassW, 0, 0, 0, 0, 0, nullptr, nullptr,
                              nullptr, nullptr);
  if (hwnd == nullptr) return 1;
  std::fprintf(log, "ready\n");
  std::fflush(log);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
  return 0;
}

// The bridge's Pagewright as the tests see it: started through the bridge's StartScan, its window
// up before the constructor returns; what it received is read from its log.
class FakeWorker {
 public:
  struct Received {
    UINT message;
    WPARAM wParam;
    ULONG_PTR kind;
    QByteArray data;
  };

  explicit FakeWorker(IntakedeskImpl& bridge, std::function<void()> start = {}) {
    static int serial = 0;
    log_ = QCoreApplication::applicationDirPath() + "/worker-" + QString::number(++serial) + ".log";
    QFile::remove(log_);
    const QString program = QCoreApplication::applicationDirPath() + "/Pagewright";
    if (!QFile::exists(program)) {
      QFile f(program);
      if (!f.open(QIODevice::WriteOnly)) return;
      // Started without a log of its own (a bridge the test does not watch), it logs nowhere.
      f.write("#!/bin/sh\nFEEDBRIDGE_WORKER_LOG=\"${FEEDBRIDGE_WORKER_LOG:-/dev/null}\" exec \"" +
              QFile::encodeName(QCoreApplication::applicationFilePath()) + "\"\n");
      f.close();
      f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    process_ = bridge.findChild<QProcess*>(QString(), Qt::FindDirectChildrenOnly);
    QSignalSpy started(process_, &QProcess::started);
    qputenv("FEEDBRIDGE_WORKER_LOG", QFile::encodeName(log_));
    if (start)
      start();
    else
      bridge.StartScan();
    qunsetenv("FEEDBRIDGE_WORKER_LOG");
    if (!(started.size() == 1 || started.wait(20000))) return;
    pid_ = process_->processId();
    QElapsedTimer clock;
    clock.start();
    while (!lines().contains("ready") && clock.elapsed() < 20000) QTest::qWait(20);
    ok_ = lines().contains("ready");
  }

  bool ok() const { return ok_; }
  qint64 pid() const { return pid_; }

  QStringList lines() const {
    QFile f(log_);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
  }

  std::vector<Received> received() const {
    std::vector<Received> out;
    for (const QString& line : lines()) {
      const QStringList parts = line.split(' ');
      if (parts.size() < 3) continue;
      out.push_back({UINT(parts[0].toUInt()), WPARAM(parts[1].toULongLong()), ULONG_PTR(parts[2].toULongLong()),
                     QByteArray::fromHex(parts.value(3).toLatin1())});
    }
    return out;
  }
  int count(UINT message) const {
    int n = 0;
    for (const Received& r : received())
      if (r.message == message) ++n;
    return n;
  }

  // Sends from a thread of its own, as Pagewright's tasks do; true once the call has returned.
  static std::shared_ptr<std::atomic<bool>> send(HWND host, UINT msg, WPARAM wParam, const QByteArray& data = {},
                                                 ULONG_PTR kind = 0) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([host, msg, wParam, data, kind, done] {
      if (msg == WM_COPYDATA) {
        COPYDATASTRUCT cds{kind, static_cast<DWORD>(data.size()), const_cast<char*>(data.constData())};
        SendMessageW(host, WM_COPYDATA, wParam, reinterpret_cast<LPARAM>(&cds));
      } else {
        SendMessageW(host, msg, wParam, 0);
      }
      *done = true;
    }).detach();
    return done;
  }

 private:
  QString log_;
  QProcess* process_ = nullptr;
  qint64 pid_ = 0;
  bool ok_ = false;
};

HWND hostOf(const IntakedeskImpl& bridge) { return FindWindowW(nullptr, bridge.hostTitle().toStdWString().c_str()); }

}  // namespace

class IntakedeskTest : public QObject {
  Q_OBJECT

 private slots:
  void recordsAsQmlGetsThem_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<int>("section");
    QTest::addColumn<QString>("batchSeq");
    QTest::addColumn<int>("quality");
    QTest::addColumn<QString>("data");
    QTest::newRow("four lines") << QByteArray("902\nA_2_3\n87\n{}") << true << "90" << 2 << "A_2_3" << 87 << "{}";
    QTest::newRow("one-character key") << QByteArray("7\nB_1\n5\n{\"a\":1}") << true << "" << 7 << "B_1" << 5
                                       << "{\"a\":1}";
    QTest::newRow("section no digit") << QByteArray("12x\nB\n1\n{}") << true << "12" << 0 << "B" << 1 << "{}";
    QTest::newRow("quality no number") << QByteArray("123\nB\nq\n{}") << true << "12" << 3 << "B" << 0 << "{}";
    QTest::newRow("line breaks in the data")
        << QByteArray("123\nB\n1\n{\n}\n") << true << "12" << 3 << "B" << 1 << "{\n}\n";
    QTest::newRow("empty data") << QByteArray("123\nB\n1\n") << true << "12" << 3 << "B" << 1 << "";
    QTest::newRow("no line break") << QByteArray("9021") << false << "" << 0 << "" << 0 << "";
    QTest::newRow("one line break") << QByteArray("902\nA_2_3") << false << "" << 0 << "" << 0 << "";
    QTest::newRow("two line breaks") << QByteArray("902\nA_2_3\n87") << false << "" << 0 << "" << 0 << "";
    QTest::newRow("first character a break") << QByteArray("\nA\n1\n{}") << false << "" << 0 << "" << 0 << "";
    QTest::newRow("uuid with a non-digit") << QByteArray("9a02\nA\n1\n{}") << false << "" << 0 << "" << 0 << "";
    QTest::newRow("uuid with a slash") << QByteArray("../1\nA\n1\n{}") << false << "" << 0 << "" << 0 << "";
    QTest::newRow("batchSeq ../x") << QByteArray("902\n../x\n1\n{}") << false << "" << 0 << "" << 0 << "";
    QTest::newRow("batchSeq a/b") << QByteArray("902\na/b\n1\n{}") << false << "" << 0 << "" << 0 << "";
    QTest::newRow("batchSeq empty") << QByteArray("902\n\n1\n{}") << false << "" << 0 << "" << 0 << "";
    QTest::newRow("batchSeq dot") << QByteArray("902\n.\n1\n{}") << false << "" << 0 << "" << 0 << "";
  }
  void recordsAsQmlGetsThem() {
    QFETCH(QByteArray, payload);
    QFETCH(bool, kept);
    std::optional<IntakedeskImpl::Record> r = IntakedeskImpl::parseRecord(payload);
    QCOMPARE(r.has_value(), kept);
    if (!kept) return;
    QTEST(r->uuid, "uuid");
    QTEST(r->section, "section");
    QTEST(r->batchSeq, "batchSeq");
    QTEST(r->recogQuality, "quality");
    QTEST(r->data, "data");
  }

  // Records through the window: only the well-formed ones become signals.
  void recordsThroughTheWindow() {
    IntakedeskImpl bridge;
    QSignalSpy spy(&bridge, &Intakedesk::writeRecognitionData);
    for (const QByteArray& p : {QByteArray("902\nA_2_3\n87\n{}"), QByteArray("902\n../x\n1\n{}"),
                                QByteArray("9x2\nA\n1\n{}"), QByteArray("902\nA_2_3"), QByteArray("4441\n7\n3\n[]")}) {
      auto done = FakeWorker::send(hostOf(bridge), WM_COPYDATA, 0, p, pw::COPYDATA_WRITE_CHECK_JOB);
      QTRY_VERIFY_WITH_TIMEOUT(*done, 20000);
    }
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy[0], (QVariantList{"90", 2, "A_2_3", 87, "{}"}));
    QCOMPARE(spy[1], (QVariantList{"444", 1, "7", 3, "[]"}));
  }

  void scanFolderArgument_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("argument");
    const QString cwd = QDir::currentPath();
    QTest::newRow("plain") << "/srv/scans"
                           << "/srv/scans/";
    QTest::newRow("trailing slash") << "/srv/scans/"
                                    << "/srv/scans/";
    QTest::newRow("two trailing slashes") << "/srv/scans//"
                                          << "/srv/scans/";
    QTest::newRow("inner double slash") << "/srv//scans"
                                        << "/srv/scans/";
    QTest::newRow("relative") << "scans" << cwd + "/scans/";
    QTest::newRow("relative with dot parts") << "./a/../scans/" << cwd + "/scans/";
    QTest::newRow("root") << "/"
                          << "/";
    QTest::newRow("backslash is part of the name") << "/srv/scans\\"
                                                   << "/srv/scans\\/";
  }
  void scanFolderArgument() {
    QFETCH(QString, path);
    QTEST(IntakedeskImpl::scanFolderArgument(path), "argument");
  }

  void paperUuids() {
    QVERIFY(IntakedeskImpl::isPaperUuid("9"));
    QVERIFY(IntakedeskImpl::isPaperUuid(QString(64, '7')));
    QVERIFY(!IntakedeskImpl::isPaperUuid(QString(65, '7')));
    QVERIFY(!IntakedeskImpl::isPaperUuid(""));
    QVERIFY(!IntakedeskImpl::isPaperUuid("12a"));
    QVERIFY(!IntakedeskImpl::isPaperUuid("../12"));
    QVERIFY(!IntakedeskImpl::isPaperUuid(QString::fromUtf8("１２")));  // full-width digits
  }

  void printFolderFromTemp() {
    const QByteArray old = qgetenv("TEMP");
    qputenv("TEMP", "/srv/t//x/");
    QCOMPARE(IntakedeskImpl::printFolder(), QString("/srv/t/x/cadrel_printer/"));
    qputenv("TEMP", "rel");
    QCOMPARE(IntakedeskImpl::printFolder(), QDir::currentPath() + "/rel/cadrel_printer/");
    // Empty names the current folder; unset and empty both mean the temp folder.
    qputenv("TEMP", "");
    QCOMPARE(IntakedeskImpl::printFolder(), QDir::cleanPath(QDir::tempPath()) + "/cadrel_printer/");
    qunsetenv("TEMP");
    QCOMPARE(IntakedeskImpl::printFolder(), QDir::cleanPath(QDir::tempPath()) + "/cadrel_printer/");
    if (!old.isNull()) qputenv("TEMP", old);
  }

  void printFolderIsOurs() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // Made with its missing parents, mode 0700.
    const QString made = tmp.path() + "/a/b/cadrel_printer/";
    QVERIFY(IntakedeskImpl::preparePrintFolder(made));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(made).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0700));
    QVERIFY(IntakedeskImpl::preparePrintFolder(made));  // again: it is there and fine

    const QString open = tmp.path() + "/open/cadrel_printer";
    QVERIFY(QDir().mkpath(open));
    QCOMPARE(::chmod(QFile::encodeName(open).constData(), 0755), 0);
    QString why;
    QVERIFY(!IntakedeskImpl::preparePrintFolder(open + "/", &why));
    QVERIFY2(why.contains("open"), qPrintable(why));

    const QString link = tmp.path() + "/link/cadrel_printer";
    QVERIFY(QDir().mkpath(tmp.path() + "/link"));
    QVERIFY(QFile::link(made, link));
    QVERIFY(!IntakedeskImpl::preparePrintFolder(link + "/", &why));
    QVERIFY2(why.contains("symbolic"), qPrintable(why));

    const QString file = tmp.path() + "/file/cadrel_printer";
    QVERIFY(QDir().mkpath(tmp.path() + "/file"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QVERIFY(!IntakedeskImpl::preparePrintFolder(file + "/", &why));
  }

  // A refused print folder: false, and no Pagewright is started.
  void makePrinterOutputRefusesAnOpenFolder() {
    QTemporaryDir tmp;
    QVERIFY(QDir().mkpath(tmp.path() + "/cadrel_printer"));
    QCOMPARE(::chmod(QFile::encodeName(tmp.path() + "/cadrel_printer").constData(), 0777), 0);
    const QByteArray old = qgetenv("TEMP");
    qputenv("TEMP", QFile::encodeName(tmp.path()));
    IntakedeskImpl bridge;
    QSignalSpy out(&bridge, &Intakedesk::printerOutput);
    QVERIFY(!bridge.MakePrinterOutput("{}"));
    QVERIFY(!QFile::exists(tmp.path() + "/cadrel_printer/data.zip"));
    QTest::qWait(0);  // nothing was started: a notice could only be one already posted
    QCOMPARE(out.size(), 0);
    qputenv("TEMP", old);
  }

  void hostTitlesAreUnique() {
    const QString fixed = QString::fromLatin1(pw::kHostWindowTitle);
    QString firstTitle;
    {
      auto a = std::make_unique<IntakedeskImpl>();
      auto b = std::make_unique<IntakedeskImpl>();
      auto c = std::make_unique<IntakedeskImpl>();
      QCOMPARE(a->hostTitle(), fixed);
      QCOMPARE(b->hostTitle(), fixed + "_1");
      QCOMPARE(c->hostTitle(), fixed + "_2");
      QCOMPARE(hostOf(*b), FindWindowW(nullptr, (fixed + "_1").toStdWString().c_str()));
      QVERIFY(hostOf(*a) != hostOf(*b));
      a.reset();
      // The fixed title is free again.
      IntakedeskImpl d;
      QCOMPARE(d.hostTitle(), fixed);
    }
  }

  void configurationReply() {
    QJSEngine engine;
    IntakedeskImpl bridge;
    FakeWorker worker(bridge);
    QVERIFY(worker.ok());
    // Never assigned: "{}".
    auto done = worker.send(hostOf(bridge), pw::WM_GET_CONFIG, 0x1234);
    QTRY_VERIFY_WITH_TIMEOUT(*done, 20000);
    bridge.setConfig(
        engine.evaluate("({ResultSavePath: '/r/', ModelDataPath: '/m/', RecogMode: 1, UUID: ['901', '902'], Zed: {b: "
                        "true, a: 'x<'}})"));
    done = worker.send(hostOf(bridge), pw::WM_GET_CONFIG, 0xfedcba98);
    QTRY_VERIFY_WITH_TIMEOUT(*done, 20000);
    std::vector<FakeWorker::Received> got = worker.received();
    QCOMPARE(got.size(), size_t(2));
    // Each reply came while its request waited, to the slot it named.
    QCOMPARE(got[0].message, UINT(WM_COPYDATA));
    QCOMPARE(got[0].kind, ULONG_PTR(pw::COPYDATA_CONFIG_REPLY));
    QCOMPARE(got[0].wParam, WPARAM(0x1234));
    QCOMPARE(got[0].data, QByteArray("{}"));
    QCOMPARE(got[1].wParam, WPARAM(0xfedcba98));
    QCOMPARE(got[1].data, QByteArray("{\"ModelDataPath\":\"/m/\",\"RecogMode\":1,\"ResultSavePath\":\"/r/\","
                                     "\"UUID\":[\"901\",\"902\"],\"Zed\":{\"a\":\"x<\",\"b\":true}}"));
  }

  void setDowloader() {
    QJSEngine engine;
    IntakedeskImpl bridge;
    QVERIFY(bridge.SetDowloader(engine.evaluate("(function(u) { return true; })")));
    QVERIFY(!bridge.SetDowloader(engine.evaluate("'text'")));
    QVERIFY(!bridge.SetDowloader(QJSValue(7)));
    QVERIFY(!bridge.SetDowloader(QJSValue()));
    // The first downloader is still the one asked.
    engine.globalObject().setProperty("asked", engine.newArray());
    QVERIFY(bridge.SetDowloader(engine.evaluate("(function(u) { asked.push(u); return true; })")));
    QVERIFY(!bridge.SetDowloader(engine.evaluate("({})")));
    auto done = FakeWorker::send(hostOf(bridge), WM_COPYDATA, 77, "123", pw::COPYDATA_QUERY_FORMAT_MODEL);
    QTRY_VERIFY_WITH_TIMEOUT(*done, 20000);
    QCOMPARE(engine.globalObject().property("asked").toVariant().toStringList(), QStringList{"123"});
  }

  // Replies to template requests: at once when the template is at hand, after downloadComplete
  // otherwise; none for a request that is no paper uuid.
  void templateReplies() {
    QJSEngine engine;
    IntakedeskImpl bridge;
    // The wait also needs this object's Pagewright alive.
    FakeWorker worker(bridge);
    QVERIFY(worker.ok());
    engine.globalObject().setProperty("asked", engine.newArray());
    engine.globalObject().setProperty("atHand", true);
    QVERIFY(bridge.SetDowloader(engine.evaluate("(function(u) { asked.push(u); return atHand; })")));

    auto done = worker.send(hostOf(bridge), WM_COPYDATA, 5, "4711", pw::COPYDATA_QUERY_FORMAT_MODEL);
    QTRY_VERIFY_WITH_TIMEOUT(*done, 20000);
    std::vector<FakeWorker::Received> got = worker.received();
    QCOMPARE(got.size(), size_t(1));
    QCOMPARE(got[0].kind, ULONG_PTR(pw::COPYDATA_FORMAT_MODEL_REPLY));
    QCOMPARE(got[0].wParam, WPARAM(5));
    std::optional<pw::FormatModelReply> reply =
        pw::parseFormatModelReply(std::string_view(got[0].data.constData(), size_t(got[0].data.size())));
    QVERIFY(reply);
    QCOMPARE(QString::fromStdString(reply->folderName), QString("4711"));
    QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
                .match(QString::fromStdString(reply->batchNumber))
                .hasMatch());

    // Requests that are no paper uuid: no downloader call, no reply.
    for (const QByteArray& bad : {QByteArray("12a"), QByteArray("../1"), QByteArray(65, '1'), QByteArray("")}) {
      done = worker.send(hostOf(bridge), WM_COPYDATA, 6, bad, pw::COPYDATA_QUERY_FORMAT_MODEL);
      QTRY_VERIFY_WITH_TIMEOUT(*done, 20000);
    }
    QCOMPARE(worker.received().size(), size_t(1));
    QCOMPARE(engine.globalObject().property("asked").property("length").toInt(), 1);

    // A download: the reply waits for downloadComplete; records and notices come meanwhile. The
    // wait runs inside this thread's event handling, so what happens in it is driven by timers.
    engine.globalObject().setProperty("atHand", false);
    QSignalSpy records(&bridge, &Intakedesk::writeRecognitionData);
    QSignalSpy progress(&bridge, &Intakedesk::recognitionProgress);
    std::shared_ptr<std::atomic<bool>> rec;
    bool heldWhileNoticesCame = false;
    whenTrue([&] { return engine.globalObject().property("asked").property("length").toInt() == 2; },
             [&] {
               rec = worker.send(hostOf(bridge), WM_COPYDATA, 0, "47121\nS1\n3\n{}", pw::COPYDATA_WRITE_CHECK_JOB);
               PostMessageW(hostOf(bridge), pw::WM_JUDGE_PROGRESS, 4, 0);
               whenTrue([&] { return *rec && progress.size() == 1; },
                        [&] {
                          heldWhileNoticesCame = records.size() == 1 && !*done && worker.received().size() == 1;
                          emit bridge.downloadComplete("other", 1);
                        });
             });
    done = worker.send(hostOf(bridge), WM_COPYDATA, 9, "4712", pw::COPYDATA_QUERY_FORMAT_MODEL);
    QTRY_VERIFY_WITH_TIMEOUT(*done, 30000);
    QVERIFY(heldWhileNoticesCame);
    got = worker.received();
    QCOMPARE(got.size(), size_t(2));
    QCOMPARE(got[1].wParam, WPARAM(9));
    QVERIFY(got[1].data.endsWith("\n4712"));
  }

  // A downloader that throws, or none at all: the reply comes at once.
  void templateWithoutAUsableDownloader() {
    QJSEngine engine;
    IntakedeskImpl bridge;
    FakeWorker worker(bridge);
    QVERIFY(worker.ok());
    auto done = worker.send(hostOf(bridge), WM_COPYDATA, 1, "31", pw::COPYDATA_QUERY_FORMAT_MODEL);
    QTRY_VERIFY_WITH_TIMEOUT(*done, 20000);
    QVERIFY(bridge.SetDowloader(engine.evaluate("(function(u) { throw new Error('no network'); })")));
    done = worker.send(hostOf(bridge), WM_COPYDATA, 2, "32", pw::COPYDATA_QUERY_FORMAT_MODEL);
    QTRY_VERIFY_WITH_TIMEOUT(*done, 20000);
    std::vector<FakeWorker::Received> got = worker.received();
    QCOMPARE(got.size(), size_t(2));
    QVERIFY(got[0].data.endsWith("\n31"));
    QVERIFY(got[1].data.endsWith("\n32"));
  }

  // The wait's other ends: the time limit, this object's Pagewright ending, and this object
  // being destroyed inside the wait (then no reply, and nothing of it is touched).
  void templateWaitEnds() {
    QJSEngine engine;
    // The limit of ten minutes, scaled to a fraction of a second.
    const QByteArray scale = qgetenv("CADREL_TIME_SCALE");
    qputenv("CADREL_TIME_SCALE", "0.0005");
    QVERIFY(IntakedeskImpl::templateWaitMs() < 1000);
    {
      IntakedeskImpl bridge;
      QVERIFY(bridge.SetDowloader(engine.evaluate("(function(u) { return false; })")));
      FakeWorker worker(bridge);
      QVERIFY(worker.ok());
      auto done = worker.send(hostOf(bridge), WM_COPYDATA, 1, "41", pw::COPYDATA_QUERY_FORMAT_MODEL);
      QTRY_VERIFY_WITH_TIMEOUT(*done, 30000);
      QCOMPARE(worker.count(WM_COPYDATA), 1);
    }
    qputenv("CADREL_TIME_SCALE", scale);
    {
      IntakedeskImpl bridge;
      engine.globalObject().setProperty("asked", 0);
      QVERIFY(bridge.SetDowloader(engine.evaluate("(function(u) { ++asked; return false; })")));
      FakeWorker worker(bridge);
      QVERIFY(worker.ok());
      QSignalSpy ended(&bridge, &Intakedesk::recognitionProgress);
      const pid_t pid = pid_t(worker.pid());
      // Asked: the wait has begun; Pagewright dies inside it.
      bool killed = false;
      whenTrue([&] { return engine.globalObject().property("asked").toInt() == 1; },
               [&] { killed = ::kill(pid, SIGKILL) == 0; });
      auto done = worker.send(hostOf(bridge), WM_COPYDATA, 2, "42", pw::COPYDATA_QUERY_FORMAT_MODEL);
      QTRY_VERIFY_WITH_TIMEOUT(*done, 30000);
      QVERIFY(killed);
      // The answer after the end has no Pagewright to go to.
      QCOMPARE(worker.count(WM_COPYDATA), 0);
      // ... and its end is reported once.
      QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 30000);
      QCOMPARE(ended[0], (QVariantList{0, 1}));
      // A second report could only come from the grace timer: let one more grace pass.
      QTest::qWait(2 * IntakedeskImpl::endGraceMs());
      QCOMPARE(ended.size(), 1);
    }
    {
      auto* bridge = new IntakedeskImpl;
      QPointer<IntakedeskImpl> alive(bridge);
      engine.globalObject().setProperty("asked", 0);
      QVERIFY(bridge->SetDowloader(engine.evaluate("(function(u) { ++asked; return false; })")));
      FakeWorker worker(*bridge);
      QVERIFY(worker.ok());
      // Asked: the wait has begun; the object goes from inside it.
      whenTrue([&] { return engine.globalObject().property("asked").toInt() == 1; }, [bridge] { delete bridge; });
      auto done = worker.send(hostOf(*bridge), WM_COPYDATA, 3, "43", pw::COPYDATA_QUERY_FORMAT_MODEL);
      QTRY_VERIFY_WITH_TIMEOUT(alive.isNull(), 20000);
      QTRY_VERIFY_WITH_TIMEOUT(*done, 20000);
      QCOMPARE(worker.count(WM_COPYDATA), 0);  // no reply from the gone object
    }
  }

  // NextScan, ExitScan and destruction reach Pagewright only from the object whose scan runs.
  void onlyTheScanningObjectTalksToPagewright() {
    std::unique_ptr<FakeWorker> first, second;
    {
      IntakedeskImpl scanning;
      first = std::make_unique<FakeWorker>(scanning);
      QVERIFY(first->ok());
      {
        IntakedeskImpl idle;
        QVERIFY(idle.ExitScan());
      }
      QVERIFY(scanning.NextScan());
      QCOMPARE(first->count(pw::WM_NEXT_SCAN), 1);
      QCOMPARE(first->count(pw::WM_EXIT_SCAN), 0);
      QVERIFY(scanning.ExitScan());
      QCOMPARE(first->count(pw::WM_EXIT_SCAN), 1);
      // After ExitScan, NextScan starts a new Pagewright rather than continuing.
      second = std::make_unique<FakeWorker>(scanning, [&] { QVERIFY(scanning.NextScan()); });
      QVERIFY(second->ok());
      QCOMPARE(first->count(pw::WM_NEXT_SCAN), 1);
      QCOMPARE(second->count(pw::WM_NEXT_SCAN), 0);
    }
    // Destroyed while scanning: its own Pagewright is told to stop.
    QCOMPARE(second->count(pw::WM_EXIT_SCAN), 1);
    QCOMPARE(first->count(pw::WM_EXIT_SCAN), 1);
  }

  // Two scanning bridges: each one's commands and replies reach the Pagewright it started, not
  // the other's window of the same class.
  void twoBridgesEachTalkToTheirOwnPagewright() {
    IntakedeskImpl a;
    FakeWorker wa(a);
    QVERIFY(wa.ok());
    IntakedeskImpl b;
    FakeWorker wb(b);
    QVERIFY(wb.ok());
    QVERIFY(a.NextScan());
    QCOMPARE(wa.count(pw::WM_NEXT_SCAN), 1);
    QCOMPARE(wb.count(pw::WM_NEXT_SCAN), 0);
    auto done = FakeWorker::send(hostOf(a), pw::WM_GET_CONFIG, 7);
    QTRY_VERIFY_WITH_TIMEOUT(*done, 20000);
    QCOMPARE(wa.count(WM_COPYDATA), 1);
    QCOMPARE(wb.count(WM_COPYDATA), 0);
    QVERIFY(b.ExitScan());
    QCOMPARE(wb.count(pw::WM_EXIT_SCAN), 1);
    QCOMPARE(wa.count(pw::WM_EXIT_SCAN), 0);
  }

 private:
  // Runs action once cond holds, checked every 20 ms from the event loop (also a nested one).
  static void whenTrue(std::function<bool()> cond, std::function<void()> action) {
    auto* t = new QTimer;
    t->setInterval(20);
    QObject::connect(t, &QTimer::timeout, [t, cond, action] {
      if (!cond()) return;
      t->stop();
      t->deleteLater();
      action();
    });
    t->start();
  }
};

int main(int argc, char** argv) {
  const QByteArray workerLog = qgetenv("FEEDBRIDGE_WORKER_LOG");
  if (!workerLog.isEmpty()) return runWorkerStandIn(workerLog);
  QCoreApplication app(argc, argv);
  IntakedeskTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "intakedesk_test.moc"
