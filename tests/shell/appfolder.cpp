/*
 * Builds a throwaway folder tree holding a copy of the shell program, runs the program there and
 * collects what it writes to standard error. The constructor lays out the folders, copies the
 * binaries and prepares an environment whose runtime, data, config, cache and temp paths lie
 * inside the tree. Tests then write modules, probe or tool into it before starting a process,
 * which takes the environment as it stands at that moment. Output gathers in a RunResult that the
 * wait functions and finish extend in turn, so one result has to follow one process throughout.
 * The destructor frees shared memory first and deletes the tree last.
 */
#include "appfolder.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSharedMemory>

// Appended to a runtime folder's path this gives the native key of the shared memory, so every
// runtime folder has its own segment.
const char kInstanceKeyName[] = "CADREL_SingleInstance_6A638739-03FF-47F1-92E4-FDD0499F1D04";
const char kDefaultApi[] = "https://api.quorvane.com";
const char kDefaultWeb[] = "https://www.quorvane.com";

namespace {

// QFile::copy refuses to overwrite, so an existing target makes this return false and keeps its
// old content.
bool copyExecutable(const QString& from, const QString& to) {
  if (!QFile::copy(from, to)) return false;
  return QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Read-only folders made by a test must not outlive it.
void makeRemovable(const QString& dir) {
  // Rights come before the listing, because a folder without read permission would show no
  // subfolders. Files need no change: deleting one depends on the rights of the folder that holds
  // it. Symbolic links are skipped since setting permissions follows them and could alter folders
  // outside the tree.
  QFile::setPermissions(dir, QFile::permissions(dir) | QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QFileInfoList entries =
      QDir(dir).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QFileInfo& e : entries)
    if (!e.isSymLink()) makeRemovable(e.absoluteFilePath());
}

}  // namespace

// Takes the first line whose text after the tag parses as a JSON object. A line that fails to
// parse is passed over, so a half-received probe simply gives false and can be tried again when
// more text is there; out is then untouched.
bool parseProbe(const QString& err, QJsonObject* out) {
  for (const QString& line : err.split(QLatin1Char('\n'))) {
    const int at = line.indexOf(QLatin1String("PROBE {"));
    if (at < 0) continue;
    QJsonParseError e{};
    // The tag and its space are 6 characters, so with the tag at 10 the JSON starts at 16, on the
    // brace.
    const QJsonDocument doc = QJsonDocument::fromJson(line.mid(at + 6).toUtf8(), &e);
    if (e.error == QJsonParseError::NoError && doc.isObject()) {
      *out = doc.object();
      return true;
    }
  }
  return false;
}

AppFolder::AppFolder() {
  const QString base =
      qEnvironmentVariableIsEmpty("PW_TEST_TMP") ? QDir::tempPath() : qEnvironmentVariable("PW_TEST_TMP");
  dir_ = std::make_unique<QTemporaryDir>(base + QStringLiteral("/shell-XXXXXX"));
  if (!dir_->isValid()) return;
  dir_->setAutoRemove(false);  // removed by hand: read-only folders first get their rights
  root_ = QFileInfo(dir_->path()).canonicalFilePath();
  QDir r(root_);
  // An early return leaves ok_ unset, yet root_ is already known, so the destructor still removes
  // whatever was made.
  if (!r.mkpath(QStringLiteral("a/b/c/app")) || !r.mkpath(QStringLiteral("data")) ||
      !r.mkpath(QStringLiteral("config")) || !r.mkpath(QStringLiteral("tmp")) || !r.mkpath(QStringLiteral("runtime")))
    return;
  app_ = root_ + QStringLiteral("/a/b/c/app");
  runtime_ = root_ + QStringLiteral("/runtime");
  QFile::setPermissions(runtime_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  runtimes_ << runtime_;
  const QString bin = QStringLiteral(SHELL_BIN_DIR);
  if (!copyExecutable(bin + QStringLiteral("/cadrel"), app_ + QStringLiteral("/cadrel")) ||
      !copyExecutable(bin + QStringLiteral("/libCadrel.so"), app_ + QStringLiteral("/libCadrel.so")))
    return;

  env_ = QProcessEnvironment::systemEnvironment();
  // keys() returns a separate list, so removing variables inside the loop is fine. Inherited
  // settings of these two families would otherwise reach the started program.
  for (const QString& name : env_.keys())
    if (name.startsWith(QLatin1String("FAKE_TOOL_")) || name.startsWith(QLatin1String("QML"))) env_.remove(name);
  env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_);
  env_.insert(QStringLiteral("XDG_DATA_HOME"), root_ + QStringLiteral("/data"));
  env_.insert(QStringLiteral("XDG_CONFIG_HOME"), root_ + QStringLiteral("/config"));
  env_.insert(QStringLiteral("XDG_CACHE_HOME"), root_ + QStringLiteral("/config/cache"));
  env_.insert(QStringLiteral("TMPDIR"), root_ + QStringLiteral("/tmp"));
  ok_ = true;
}

AppFolder::~AppFolder() {
  for (const QString& dir : runtimes_) freeStaleSegment(dir);
  // root_ stays empty when the temporary folder could not be made, and an empty QDir path means
  // the current directory, which must not be deleted.
  if (!root_.isEmpty()) {
    makeRemovable(root_);
    QDir(root_).removeRecursively();
  }
}

void AppFolder::freeStaleSegment(const QString& runtimeDir) {
  QSharedMemory segment;
  segment.setNativeKey(runtimeDir + QLatin1Char('/') + QLatin1String(kInstanceKeyName));
  if (segment.attach()) segment.detach();  // removes it when nobody else holds it
}

// Affects only processes started afterwards. The folder joins runtimes_ so that the destructor
// frees its segment too, while runtime_ keeps naming the first one.
void AppFolder::useRuntime(const QString& dir) {
  QDir().mkpath(dir);
  QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  runtimes_ << dir;
  env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir);
}

// A relative path lands under the program folder; one with a leading slash is used unchanged,
// which is how the module writers pass theirs.
void AppFolder::writeFile(const QString& rel, const QByteArray& content) {
  const QString path = rel.startsWith(QLatin1Char('/')) ? rel : app_ + QLatin1Char('/') + rel;
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(content);
}

// An unopenable file and an empty one both give an empty string.
QString AppFolder::readFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(f.readAll());
}

void AppFolder::writeProbe(const QString& qmlRoot, const QString& marker, const QString& mode) {
  QString probe = readFile(QStringLiteral(SHELL_PROBE_QML));
  probe.replace(QLatin1String("@MARKER@"), marker).replace(QLatin1String("@MODE@"), mode);
  const QString dir = qmlRoot + QStringLiteral("/qv/cadrel/application/");
  writeFile(dir + QStringLiteral("qmldir"), "module qv.cadrel.application\nApplication 1.0 Application.qml\n");
  writeFile(dir + QStringLiteral("Application.qml"), probe.toUtf8());
}

void AppFolder::writeStubs(const QString& qmlRoot) {
  // The application interface is the real one: the shell fills it and the probe reads it. The
  // outside components are real too, since the interface's services have their types.
  for (const QString& rel : {QStringLiteral("qv/cadrel/App/"), QStringLiteral("qv/qmlcomponents/")}) {
    const QString module = QStringLiteral(SHELL_BIN_DIR "/qml/") + rel;
    for (const QString& name : QDir(module).entryList(QDir::Files)) {
      QFile f(module + name);
      writeFile(qmlRoot + QLatin1Char('/') + rel + name, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray());
    }
  }
  // A qmldir without a type does not satisfy "import … 1.0": each stub has one.
  const QStringList uris = {QStringLiteral("qv.cadrel.shared"), QStringLiteral("qv.cadrel.Controls"),
                            QStringLiteral("qv.cadrel.Sheetlens")};
  for (const QString& uri : uris) {
    // The module name becomes its import path, qv.cadrel.shared giving qv/cadrel/shared/. The copy
    // is needed because replace edits in place.
    const QString dir =
        qmlRoot + QLatin1Char('/') + QString(uri).replace(QLatin1Char('.'), QLatin1Char('/')) + QLatin1Char('/');
    writeFile(dir + QStringLiteral("qmldir"), QStringLiteral("module %1\nStub 1.0 Stub.qml\n").arg(uri).toUtf8());
    writeFile(dir + QStringLiteral("Stub.qml"), "import QtQml 2.0\nQtObject {}\n");
  }
}

void AppFolder::writeModules(const QString& mode, const QString& marker) {
  const QString qml = app_ + QStringLiteral("/qml");
  writeProbe(qml, marker, mode);
  writeStubs(qml);
}

void AppFolder::installFakeTool() {
  const QString tool = app_ + QStringLiteral("/maintenancetool");
  copyExecutable(QStringLiteral(SHELL_FAKE_TOOL), tool);
  env_.insert(QStringLiteral("FAKE_TOOL_LOG"), root_ + QStringLiteral("/tool.log"));
}

std::unique_ptr<QProcess> AppFolder::start(const QString& program) {
  auto p = std::make_unique<QProcess>();
  p->setProcessEnvironment(env_);
  p->setProgram(program.isEmpty() ? app_ + QStringLiteral("/cadrel") : program);
  p->setWorkingDirectory(root_);
  p->setProcessChannelMode(QProcess::SeparateChannels);
  p->setStandardOutputFile(QProcess::nullDevice());
  p->setReadChannel(QProcess::StandardError);
  p->start(QIODevice::ReadOnly);
  return p;
}

// Searches all text gathered so far, so a marker received during an earlier call is found at once.
// Reading comes before the state check, so the last words of a process that has just ended still
// count.
bool AppFolder::waitForText(QProcess& p, RunResult* r, const QString& text, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    r->err += QString::fromUtf8(p.readAllStandardError());
    if (r->err.contains(text)) return true;
    if (p.state() == QProcess::NotRunning) return false;
    const qint64 left = timeoutMs - clock.elapsed();
    if (left <= 0) return false;
    // Waits in slices of at most 500 ms: a limit of 1200 ms gives about 500, 500 and 200.
    p.waitForReadyRead(int(std::min<qint64>(left, 500)));
  }
}

bool AppFolder::waitForProbe(QProcess& p, RunResult* r, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    r->err += QString::fromUtf8(p.readAllStandardError());
    // Parses the whole text again each round, since a probe line may arrive in pieces.
    r->hasProbe = parseProbe(r->err, &r->probe);
    if (r->hasProbe || p.state() == QProcess::NotRunning) return r->hasProbe;
    const qint64 left = timeoutMs - clock.elapsed();
    if (left <= 0) return false;
    p.waitForReadyRead(int(std::min<qint64>(left, 500)));
  }
}

void AppFolder::finish(QProcess& p, RunResult* r, int timeoutMs) {
  // waitForFinished also returns false for a process that had already ended, hence the second
  // test.
  r->finished = p.waitForFinished(timeoutMs) || p.state() == QProcess::NotRunning;
  r->err += QString::fromUtf8(p.readAllStandardError());
  r->exitCode = p.exitCode();
  r->exitStatus = p.exitStatus();
  r->hasProbe = parseProbe(r->err, &r->probe);
}

RunResult AppFolder::run(const QString& program, int timeoutMs) {
  RunResult r;
  auto p = start(program);
  finish(*p, &r, timeoutMs);
  // Killing comes after the result is filled, so finished stays false for a run that timed out.
  if (!r.finished) kill(*p);
  return r;
}

void AppFolder::kill(QProcess& p) {
  if (p.state() != QProcess::NotRunning) {
    p.kill();
    p.waitForFinished(30000);
  }
}

QString AppFolder::defaultDataRoot() const { return dataHome() + QStringLiteral("/Quorvane网络/Quorvane智慧教育助手"); }
