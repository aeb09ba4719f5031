// OpenDoc of the Word editor bridge: the working copy, the add-in's registry entry, and the two
// roads to Word (a program started with the document, or automation).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonObject>
#include <QPluginLoader>
#include <QSignalSpy>
#include <QtTest>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dl_support.h"
#include "draftloom_impl.h"
#include "registry.h"
#include "utf.h"

using namespace dltest;
using nlohmann::json;

namespace {

const wchar_t* kAddinKey = L"SOFTWARE\\Microsoft\\Office\\Word\\Addins\\QuorvaneQuillsheet";
// The component code listWord puts in the list, so that the installer lookup finds the recorder in
// place of a word processor.
const char* kWordCode = "{C0AC079D-A84B-4CBD-8DBA-F1BB44146899}";

QString q(const std::string& s) { return QString::fromStdString(s); }

// A program that writes its arguments as one line of JSON to the file named by PW_RECORD_ARGS. It
// stands in for Word, so a test can see what was started and with which arguments.
std::string recorder() { return DRAFTLOOM_RECORDER; }

// Runs f with standard output going to a string.
template <class F>
std::string captureStdout(F f) {
  TempDir dir;
  std::string file = dir / "out";
  // Text still buffered from before belongs to the real output and must leave before descriptor 1
  // changes.
  std::fflush(stdout);
  int saved = ::dup(1);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, 1);
  ::close(fd);
  f();
  // What f printed may still sit in the buffer; without this flush it would come out after
  // descriptor 1 is restored and be missing from the file.
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  std::string text;
  readFile(file, text);
  return text;
}

// Reads a text value of the add-in's key. The two failures give different marker texts, so a
// failed comparison shows whether the key or the value was missing; a value that is not REG_SZ
// counts as missing.
std::wstring readString(const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kAddinKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return L"<no key>";
  WCHAR buf[1024] = {};
  DWORD size = sizeof buf, type = 0;
  LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buf), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && type == REG_SZ ? std::wstring(buf) : L"<none>";
}

// Prepares one value of the add-in's key through the registry calls themselves. REG_DWORD takes
// number and ignores text; other types take text with its closing zero, so L"3" is stored as two
// WCHARs. QCOMPARE leaves by a plain return, so this must stay a void function, and a failure here
// ends only this helper, not the test that called it.
void writeEntryValue(const wchar_t* name, DWORD type, const std::wstring& text, DWORD number = 0) {
  HKEY key = nullptr;
  QCOMPARE(RegCreateKeyExW(HKEY_CURRENT_USER, kAddinKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
           ERROR_SUCCESS);
  if (type == REG_DWORD)
    QCOMPARE(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4), ERROR_SUCCESS);
  else
    QCOMPARE(RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR))),
             ERROR_SUCCESS);
  RegCloseKey(key);
}

}  // namespace

// Runs OpenDoc with its surroundings replaced by files in a temporary folder: the registry store,
// the component list, the automation script and the logs. init points the environment at them
// before each row and cleanup undoes it. Each test then calls OpenDoc and judges it by the return
// value, the errorMsg signals, the recorder's log for a started program and the automation log for
// calls to Word.
class OpenDocTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TempDir> dir_;
  // Held by pointer because they must be made anew for each row, while the test object lives
  // through all of them.
  std::unique_ptr<ScopedEnv> registry_, components_, record_, fake_, fakeLog_, tmp_;
  // Milliseconds OpenDoc asked to sleep; the sleeper set in init notes them and returns at once.
  std::vector<unsigned> waits_;
  // Names of the registry values written, in order.
  std::vector<std::string> writes_;
  // Lies beside the test program, outside the temporary folder, so init and cleanup have to delete
  // it themselves; a file left behind would choose the program for the next row.
  std::string ini_ = programDir() + "/addin.ini";

  std::string path(const std::string& name) const { return *dir_ / name; }
  std::string recordLog() const { return path("args.log"); }
  // The word processor as the installer lists it (state 3), or no component at all.
  void listWord(bool listed, int state = 3) {
    // The file is written even when nothing is listed. It then says that no component exists,
    // whereas without a list the lookup would search PATH and might find a real word processor.
    writeFile(path("components"),
              listed ? std::string(kWordCode) + "\t" + std::to_string(state) + "\t" + recorder() + "\n" : "");
  }

 private slots:
  void init() {
    // Must come before TMPDIR is changed below, because TempDir may take its base folder from that
    // variable.
    dir_ = std::make_unique<TempDir>();
    registry_ = std::make_unique<ScopedEnv>("PW_REGISTRY_FILE", path("registry.json"));
    components_ = std::make_unique<ScopedEnv>("PW_COMPONENTS", path("components"));
    record_ = std::make_unique<ScopedEnv>("PW_RECORD_ARGS", recordLog());
    fake_ = std::make_unique<ScopedEnv>("PW_AUTOMATION_FAKE", path("script"));
    fakeLog_ = std::make_unique<ScopedEnv>("PW_AUTOMATION_LOG", path("automation.log"));
    ::mkdir(path("systmp").c_str(), 0700);
    // The system temporary folder becomes one inside the test's own, so that rows without a
    // tmppath can check where the working copy went.
    tmp_ = std::make_unique<ScopedEnv>("TMPDIR", path("systmp"));
    // With an empty script every automation call succeeds; the automation rows write their own
    // failures into it.
    writeFile(path("script"), "");
    listWord(true);
    ::unlink(ini_.c_str());
    waits_.clear();
    writes_.clear();
    // Both callbacks hold this object, so cleanup takes them out again.
    DraftloomImpl::setSleeper([this](unsigned ms) { waits_.push_back(ms); });
    pw::setRegistryWriteObserver(
        [this](const std::wstring&, const std::wstring& value) { writes_.push_back(pw::wideToUtf8(value)); });
  }

  void cleanup() {
    DraftloomImpl::setSleeper(nullptr);
    pw::setRegistryWriteObserver(nullptr);
    ::unlink(ini_.c_str());
    // The settings go back in the reverse of the order in which init made them, and the folder
    // they point into goes last.
    tmp_.reset();
    fakeLog_.reset();
    fake_.reset();
    record_.reset();
    components_.reset();
    registry_.reset();
    dir_.reset();
  }

  // Each row gives the two arguments of OpenDoc, the files to make first and what must be seen
  // afterwards. In "opened" a null value means that no program started, while an empty list means
  // that one started without arguments, as for a new document.
  void openDoc_data() {
    QTest::addColumn<QVariantMap>("info");
    QTest::addColumn<QVariantMap>("obj");
    QTest::addColumn<QStringList>("before");  // files made first: "name=content", "name/" a folder
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QVariant>("opened");    // the program's arguments; null: nothing started
    QTest::addColumn<QStringList>("after");  // files expected: "name=content"

    const QString paper = QStringLiteral("p/paper.docx");
    // Names are relative to the test's folder until the test runs.
    auto obj = [](const QString& file, const QString& tmp) {
      // A null string leaves the key out of the map, an empty one puts it in with an empty value;
      // the rows test both.
      QVariantMap m;
      if (!file.isNull()) m[QStringLiteral("filename")] = file;
      if (!tmp.isNull()) m[QStringLiteral("tmppath")] = tmp;
      return m;
    };
    // Wraps the list in a QVariant, because the column must also be able to hold the null value.
    auto args = [](const QStringList& names) { return QVariant(names); };
    // The flag comes as a number or as text, and both forms of 1 must mean the same.
    QVariantMap none, inPlace{{QStringLiteral("re_edit"), 1}},
        inPlaceText{{QStringLiteral("re_edit"), QStringLiteral("1")}}, notInPlace{{QStringLiteral("re_edit"), 0}};

    // The folder t does not exist beforehand, so OpenDoc has to make it. The copy takes the
    // extension of the original, paper.docx giving tmpword.docx, and the original keeps its
    // content.
    QTest::newRow("working copy in a new folder")
        << none << obj(paper, QStringLiteral("t/")) << QStringList{"p/paper.docx=paper"} << 1 << QString()
        << args({"t/tmpword.docx"}) << QStringList{"t/tmpword.docx=paper", "p/paper.docx=paper"};
    // The copy's name is "tmpword." plus the extension, so without an extension the dot stays at
    // the end.
    QTest::newRow("name without a dot") << none << obj(QStringLiteral("p/paper"), QStringLiteral("t/"))
                                        << QStringList{"p/paper=plain"} << 1 << QString() << args({"t/tmpword."})
                                        << QStringList{"t/tmpword.=plain"};
    // Also shows that re_edit 0 is the same as no re_edit: the document is copied, over the old
    // copy.
    QTest::newRow("stale copy replaced") << notInPlace << obj(paper, QStringLiteral("t/"))
                                         << QStringList{"p/paper.docx=paper", "t/tmpword.docx=stale"} << 1 << QString()
                                         << args({"t/tmpword.docx"}) << QStringList{"t/tmpword.docx=paper"};
    // With re_edit 1 the given tmppath plays no part and the program gets the document's own path.
    QTest::newRow("re_edit opens the document itself")
        << inPlace << obj(paper, QStringLiteral("t/")) << QStringList{"p/paper.docx=paper"} << 1 << QString()
        << args({"p/paper.docx"}) << QStringList{"p/paper.docx=paper"};
    QTest::newRow("re_edit as text") << inPlaceText << obj(paper, QStringLiteral("t/"))
                                     << QStringList{"p/paper.docx=paper"} << 1 << QString() << args({"p/paper.docx"})
                                     << QStringList{};
    QTest::newRow("new document") << none << obj(QString(), QStringLiteral("t/")) << QStringList{} << 1 << QString()
                                  << QVariant(QStringList{}) << QStringList{};
    QTest::newRow("empty filename is a new document")
        << none << obj(QStringLiteral(""), QStringLiteral("t/")) << QStringList{} << 1 << QString()
        << QVariant(QStringList{}) << QStringList{};
    // The message says that the file does not exist. A name that was given but is not there is an
    // error, unlike a missing or empty name.
    QTest::newRow("missing file") << none << obj(QStringLiteral("p/none.docx"), QStringLiteral("t/")) << QStringList{}
                                  << 0 << QStringLiteral("文件不存在") << QVariant() << QStringList{};
    QTest::newRow("missing file in place") << inPlace << obj(QStringLiteral("p/none.docx"), QString()) << QStringList{}
                                           << 0 << QStringLiteral("文件不存在") << QVariant() << QStringList{};
    // Without a filename re_edit has nothing to open, so this is an error and not a new document.
    QTest::newRow("re_edit without filename") << inPlace << obj(QString(), QStringLiteral("t/")) << QStringList{} << 0
                                              << QStringLiteral("文件不存在") << QVariant() << QStringList{};
    // A folder with a file in it stands where the copy must go. That stops the copy whatever
    // rights the user has, and the file inside must survive the attempt. The message says that the
    // file is in use and asks to close Word and try again.
    QTest::newRow("working copy cannot be written")
        << none << obj(paper, QStringLiteral("t/"))
        << QStringList{"p/paper.docx=paper", "t/tmpword.docx/", "t/tmpword.docx/x=held"} << 0
        << QStringLiteral("文件被占用,请关闭word后重试.") << QVariant() << QStringList{"t/tmpword.docx/x=held"};
    QTest::newRow("empty tmppath uses the system temporary folder")
        << none << obj(paper, QStringLiteral("")) << QStringList{"p/paper.docx=paper"} << 1 << QString()
        << args({"systmp/tmpword.docx"}) << QStringList{"systmp/tmpword.docx=paper"};
    QTest::newRow("no tmppath uses the system temporary folder")
        << none << obj(paper, QString()) << QStringList{"p/paper.docx=paper"} << 1 << QString()
        << args({"systmp/tmpword.docx"}) << QStringList{"systmp/tmpword.docx=paper"};
    // A shell would run "touch x" from this name; openDoc looks for such an x in three folders
    // afterwards.
    QTest::newRow("blanks, quotes and a command in the name reach the program unchanged")
        << inPlace << obj(QStringLiteral("p/my \"paper\" $(touch x) `touch x`;.docx"), QString())
        << QStringList{"p/my \"paper\" $(touch x) `touch x`;.docx=odd"} << 1 << QString()
        << args({"p/my \"paper\" $(touch x) `touch x`;.docx"}) << QStringList{};
  }

  void openDoc() {
    QFETCH(QVariantMap, info);
    QFETCH(QVariantMap, obj);
    QFETCH(QStringList, before);
    QFETCH(int, result);
    QFETCH(QString, error);
    QFETCH(QVariant, opened);
    QFETCH(QStringList, after);
    for (const QString& b : before) {
      // Only the first "=" parts the name from the content, so the content may hold more of them.
      QString name = b.section(QLatin1Char('='), 0, 0);
      std::string full = path(name.toStdString());
      QDir().mkpath(QFileInfo(q(full)).path());
      if (name.endsWith(QLatin1Char('/')))
        QDir().mkpath(q(full));
      else
        writeFile(full, b.section(QLatin1Char('='), 1).toStdString());
    }
    // Makes the names absolute now that the folder exists. Missing and empty ones stay as they
    // are, since the rows tell them apart, and "t/" keeps its closing slash.
    for (const char* key : {"filename", "tmppath"})
      if (!obj.value(key).toString().isEmpty()) obj[key] = q(path(obj.value(key).toString().toStdString()));
    DraftloomImpl dl;
    QSignalSpy errors(&dl, &Draftloom::errorMsg);
    // The current folder must never receive anything.
    QString oldCwd = QDir::currentPath();
    ::mkdir(path("cwd").c_str(), 0700);
    QDir::setCurrent(q(path("cwd")));
    int r = dl.OpenDoc(info, obj);
    // Put back before the first comparison, because a failing QCOMPARE leaves the function at once
    // and would keep later rows in this folder.
    QDir::setCurrent(oldCwd);
    QCOMPARE(r, result);
    QCOMPARE(errors.size(), error.isEmpty() ? 0 : 1);
    if (!error.isEmpty()) QCOMPARE(errors.at(0).at(0).toString(), error);
    QVERIFY(waits_.empty());  // no add-in window, no wait
    if (opened.isNull()) {
      QVERIFY(!exists(recordLog()));
    } else {
      // The program runs on its own after OpenDoc has returned, so its line may come later.
      auto lines = waitForLines(recordLog(), 1);
      QCOMPARE(lines.size(), size_t(1));
      json expected = json::array();
      for (const QString& a : opened.toStringList()) expected.push_back(path(a.toStdString()));
      QCOMPARE(json::parse(lines[0]).dump(), expected.dump());
    }
    for (const QString& a : after) {
      std::string text;
      QVERIFY2(readFile(path(a.section(QLatin1Char('='), 0, 0).toStdString()), text), qPrintable(a));
      // Rows that also list the original check here that it was not changed.
      QCOMPARE(q(text), a.section(QLatin1Char('='), 1));
    }
    QVERIFY(QDir(q(path("cwd"))).isEmpty());
    QVERIFY(!exists(path("p/x")) && !exists(path("x")) && !exists(path("cwd/x")));
  }

  // The program comes from addin.ini before the installer; a program that cannot start sends
  // the call on to automation, as does a component that is not installed.
  void roadsToWord_data() {
    // Each row sets up addin.ini and the component list and says which road must be taken: shell
    // true for a started program, false for automation.
    QTest::addColumn<QString>("ini");         // word_path in addin.ini; null: no file
    QTest::addColumn<int>("componentState");  // 0: not listed
    QTest::addColumn<bool>("shell");
    // States 3 and 4, installed locally and run from source, both give a usable path; state 2
    // below is listed but absent and does not.
    QTest::newRow("installer") << QString() << 3 << true;
    QTest::newRow("installer, run from source") << QString() << 4 << true;
    QTest::newRow("addin.ini") << QString("@recorder") << 0 << true;
    // An empty word_path counts as not given, so the installer is asked.
    QTest::newRow("addin.ini empty") << QString("") << 3 << true;
    QTest::newRow("installer, absent") << QString() << 2 << false;
    QTest::newRow("nothing known") << QString() << 0 << false;
    // The installer has a working program here, yet it is not tried: once addin.ini names a
    // program that fails to start, automation comes next.
    QTest::newRow("addin.ini names no program") << QString("@nowhere") << 3 << false;
  }

  void roadsToWord() {
    QFETCH(QString, ini);
    QFETCH(int, componentState);
    QFETCH(bool, shell);
    listWord(componentState != 0, componentState);
    // The rows hold placeholders because the data function runs before init has made the folder.
    if (ini == "@recorder") ini = q(recorder());
    if (ini == "@nowhere") ini = q(path("nowhere/word"));
    // A null string writes no file; an empty one writes a file with an empty word_path.
    if (!ini.isNull()) writeFile(ini_, "[office]\nword_path=" + ini.toStdString() + "\n");
    writeFile(path("p.docx"), "p");
    DraftloomImpl dl;
    QSignalSpy errors(&dl, &Draftloom::errorMsg);
    QCOMPARE(dl.OpenDoc(QVariantMap{{"re_edit", 1}}, QVariantMap{{"filename", q(path("p.docx"))}}), 1);
    QCOMPARE(errors.size(), 0);
    std::string log;
    // The log may not exist when automation was never used; readFile then fails and the answer is
    // false.
    bool automation = readFile(path("automation.log"), log) && log.find("\"Open\"") != std::string::npos;
    // The two roads exclude each other: a started program means no Open call, and the other way
    // round.
    QCOMPARE(automation, !shell);
    if (shell) {
      auto lines = waitForLines(recordLog(), 1);
      QCOMPARE(lines.size(), size_t(1));
      QCOMPARE(json::parse(lines[0]), json::array({path("p.docx")}));
    }
  }

  void automation_data() {
    // Each script line names a call and the result it must give; calls that are not named succeed.
    // The last column is the full order of calls expected.
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("newDocument");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("stdoutLine");
    QTest::addColumn<QStringList>("calls");
    // The calls of a successful run up to the document collection; Open or Add follows.
    // WindowState is set twice.
    const QStringList all{"CLSIDFromProgID", "CoCreateInstance", "Visible", "WindowState", "WindowState", "Documents"};
    QTest::newRow("open") << "" << false << 1 << QString() << QString() << (all + QStringList{"Open"});
    QTest::newRow("new document") << "" << true << 1 << QString() << QString() << (all + QStringList{"Add"});
    // The first failure ends the run, so no later call appears. This failure is told twice, as a
    // message for the user and as a line on standard output with the code.
    QTest::newRow("not registered") << "CLSIDFromProgID 0x800401f3" << false << 0
                                    << QStringLiteral("无法打开word，请确保office组件已安装，或者重装office套件.")
                                    << QStringLiteral("CLSIDFromProgID(\"Word.Application\") failed w/err 0x800401f3")
                                    << QStringList{"CLSIDFromProgID"};
    QTest::newRow("server does not start")
        << "CoCreateInstance 0x80080005" << false << 0 << QStringLiteral("Word is not registered properly.")
        << QStringLiteral("Word is not registered properly w/err 0x80080005")
        << QStringList{"CLSIDFromProgID", "CoCreateInstance"};
    // The number shown is the low 16 bits of the result: 0x80041436 gives 0x1436, which is 5174.
    // In the same way 0x800a03ec below gives 1004 and 0x80020009 gives 9.
    QTest::newRow("open fails") << "Open 0x80041436" << false << 0 << QStringLiteral("无法打开文件,错误码: 5174.")
                                << QString() << (all + QStringList{"Open"});
    QTest::newRow("add fails") << "Add 0x800a03ec" << true << 0 << QStringLiteral("无法打开文件,错误码: 1004.")
                               << QString() << (all + QStringList{"Add"});
    // Showing the window is only a courtesy: both calls fail and the document still opens.
    QTest::newRow("window calls failing do not matter") << "Visible 0x80004005\nWindowState 0x80004005" << false << 1
                                                        << QString() << QString() << (all + QStringList{"Open"});
    // Without the collection there is nothing to call Open on, so the list ends with Documents.
    QTest::newRow("no document collection")
        << "Documents 0x80020009" << false << 0 << QStringLiteral("无法打开文件,错误码: 9.") << QString() << all;
  }

  void automation() {
    QFETCH(QString, script);
    QFETCH(bool, newDocument);
    QFETCH(int, result);
    QFETCH(QString, error);
    QFETCH(QString, stdoutLine);
    QFETCH(QStringList, calls);
    // No component and no addin.ini leave automation as the only road.
    listWord(false);
    writeFile(path("script"), script.toStdString() + "\n");
    ::mkdir(path("d").c_str(), 0700);
    writeFile(path("d/paper.docx"), "x");
    DraftloomImpl dl;
    QSignalSpy errors(&dl, &Draftloom::errorMsg);
    QVariantMap info, obj{{"tmppath", q(path("t/"))}};
    if (!newDocument) {
      info["re_edit"] = 1;
      obj["filename"] = q(path("d/paper.docx"));
    }
    // Set from inside the lambda, since captureStdout returns the printed text and not the result
    // of the call.
    int r = 0;
    std::string out = captureStdout([&] { r = dl.OpenDoc(info, obj); });
    QCOMPARE(r, result);
    QCOMPARE(errors.size(), error.isEmpty() ? 0 : 1);
    if (!error.isEmpty()) QCOMPARE(errors.at(0).at(0).toString(), error);
    // The whole output is compared, so a row without a line demands that nothing was printed.
    QCOMPARE(q(out), stdoutLine.isEmpty() ? QString() : stdoutLine + "\n");
    // The calls were logged before OpenDoc returned, so there is nothing to wait for. A log that
    // is too short shows up in the comparison of the names.
    auto lines = waitForLines(path("automation.log"), static_cast<size_t>(calls.size()), 0);
    QStringList seen;
    json openArgs, putArgs = json::array();
    for (auto& l : lines) {
      json j = json::parse(l);
      seen << q(j["call"].get<std::string>());
      if (j["call"] == "Open") openArgs = j["args"];
      if (j["call"] == "Visible" || j["call"] == "WindowState") putArgs.push_back(j["args"][0]);
    }
    QCOMPARE(seen, calls);
    // Visible is set to 1, then WindowState to 2 and to 1; the order matters as well as the
    // values.
    if (calls.contains("WindowState")) QCOMPARE(putArgs, json::array({1, 2, 1}));
    if (calls.contains("Open")) {
      std::string windowsPath = path("d/paper.docx");
      // Word is given backslashes: a path ending in /d/paper.docx must arrive ending in
      // \d\paper.docx.
      std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');
      QCOMPARE(openArgs, json::array({windowsPath}));
    }
  }

  // ---- the add-in's registry entry ----------------------------------------------------------

  void registryEntry_data() {
    QTest::addColumn<QString>("prepare");  // "current", "other-manifest", "no-description", "text-load", "none"
    QTest::addColumn<QStringList>("writes");
    // The order in which the values are written. One value that differs is enough to have all four
    // written again, and LoadBehavior comes last.
    const QStringList all{"Description", "FriendlyName", "Manifest", "LoadBehavior"};
    QTest::newRow("missing") << "none" << all;
    // An entry that is already right must not be touched at all.
    QTest::newRow("equal") << "current" << QStringList{};
    QTest::newRow("another manifest") << "other-manifest" << all;
    QTest::newRow("LoadBehavior 3 without Description") << "no-description" << all;
    // The type counts too: the text "3" is not the number 3.
    QTest::newRow("LoadBehavior as text") << "text-load" << all;
    QTest::newRow("LoadBehavior 2") << "load-2" << all;
    // The texts are compared exactly, although names of keys and values ignore case.
    QTest::newRow("Description in another case") << "description-case" << all;
  }

  void registryEntry() {
    QFETCH(QString, prepare);
    QFETCH(QStringList, writes);
    const std::wstring manifest =
        pw::utf8ToWide("file://" + programDir() + "/word_addin/Quillsheet 1.0.vsto|vstolocal");
    if (prepare != "none") {
      writeEntryValue(L"Description", REG_SZ, prepare == "description-case" ? L"quorvane出卷" : L"Quorvane出卷");
      writeEntryValue(L"FriendlyName", REG_SZ, L"Quorvane出卷系统");
      writeEntryValue(
          L"Manifest", REG_SZ,
          prepare == "other-manifest" ? L"file:///elsewhere/word_addin/Quillsheet 1.0.vsto|vstolocal" : manifest);
      if (prepare == "text-load")
        writeEntryValue(L"LoadBehavior", REG_SZ, L"3");
      else
        writeEntryValue(L"LoadBehavior", REG_DWORD, L"", prepare == "load-2" ? 2 : 3);
      if (prepare == "no-description") {
        // The store is plain JSON: drop the value as an uninstaller would.
        std::string text;
        QVERIFY(readFile(path("registry.json"), text));
        json store = json::parse(text);
        // Goes through every key under the root; erasing a value that a key does not have changes
        // nothing.
        for (auto& [k, v] : store["HKEY_CURRENT_USER"].items()) v.erase("Description");
        writeFile(path("registry.json"), store.dump(), 0600);
      }
      // Forgets the writes of the preparation, so that only those of OpenDoc are counted.
      writes_.clear();
    }
    struct stat before {};
    ::stat(path("registry.json").c_str(), &before);
    writeFile(path("d.docx"), "d");
    DraftloomImpl dl;
    QSignalSpy errors(&dl, &Draftloom::errorMsg);
    QCOMPARE(dl.OpenDoc(QVariantMap{{"re_edit", 1}}, QVariantMap{{"filename", q(path("d.docx"))}}), 1);
    QCOMPARE(errors.size(), 0);
    QStringList seen;
    for (auto& w : writes_) seen << q(w);
    QCOMPARE(seen, writes);
    if (writes.isEmpty()) {
      struct stat after {};
      ::stat(path("registry.json").c_str(), &after);
      QCOMPARE(after.st_ino, before.st_ino);  // the store is replaced whole by every write
    }
    // Whatever the row began with, the entry must end up the same.
    QCOMPARE(readString(L"Manifest"), manifest);
    QCOMPARE(readString(L"Description"), std::wstring(L"Quorvane出卷"));
    QCOMPARE(readString(L"FriendlyName"), std::wstring(L"Quorvane出卷系统"));
    // The address has exactly three slashes before the folder.
    QVERIFY(pw::wideToUtf8(manifest).rfind("file:///", 0) == 0 && pw::wideToUtf8(manifest).rfind("file:////", 0) != 0);
  }

  // The shell finds the plug-in as an installation would: qmldir beside the library, and
  // metadata that names the extension interface and the plug-in class.
  void pluginAsInstalled() {
    QFileInfo library(QStringLiteral(DRAFTLOOM_PLUGIN));
    // QML finds a module by turning the dots of its name into folders below the import path.
    QCOMPARE(library.absolutePath(), qEnvironmentVariable("PW_QML_DIR") + QStringLiteral("/qv/cadrel/Draftloom"));
    std::string qmldir;
    QVERIFY(readFile(library.absolutePath().toStdString() + "/qmldir", qmldir));
    QCOMPARE(q(qmldir), QStringLiteral("module qv.cadrel.Draftloom\nplugin Draftloom\n"));
    QPluginLoader loader(library.absoluteFilePath());
    // metaData reads the description embedded in the library without loading the plug-in's code.
    QJsonObject meta = loader.metaData();
    QCOMPARE(meta.value(QStringLiteral("IID")).toString(), QStringLiteral("org.qt-project.Qt.QQmlExtensionInterface"));
    QCOMPARE(meta.value(QStringLiteral("className")).toString(), QStringLiteral("DraftloomPlugin"));
    QVERIFY(meta.value(QStringLiteral("MetaData")).toObject().isEmpty());
  }

  void unwritableStoreFailsTheRegistration() {
    // A plain file where a folder is needed: no path below it can be made, whatever rights the
    // user has.
    writeFile(path("plainfile"), "");
    // Hides the setting made in init and gives it back at the end of this function, before cleanup
    // restores the outer one.
    ScopedEnv store("PW_REGISTRY_FILE", path("plainfile/registry.json"));
    writeFile(path("d.docx"), "d");
    DraftloomImpl dl;
    QSignalSpy errors(&dl, &Draftloom::errorMsg);
    QCOMPARE(dl.OpenDoc(QVariantMap{{"re_edit", 1}}, QVariantMap{{"filename", q(path("d.docx"))}}), 0);
    QCOMPARE(errors.size(), 1);
    // The message says that registering the add-in failed. The document exists and init listed the
    // recorder, so only the registration stands in the way, and it must stop OpenDoc before any
    // program starts.
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("插件注册失败."));
    QVERIFY(!exists(recordLog()));
  }
};

// The tests need an event loop but no display. The moc file is included below because the Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(OpenDocTest)
#include "opendoc_test.moc"
