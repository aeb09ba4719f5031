#include "shell.h"

#include "app_interface.h"
#include "inifile.h"
#include "oeminfo.h"
#include "purge.h"
#include "updater.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QSharedMemory>
#include <QStyle>
#include <QTranslator>
#include <QUrl>
#include <QtQml>

#include <algorithm>
#include <cmath>
#include <memory>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const char kInstanceKey[] = "CADREL_SingleInstance_6A638739-03FF-47F1-92E4-FDD0499F1D04";
const char kDefaultApiServer[] = "https://api.quorvane.com";
const char kDefaultWebServer[] = "https://www.quorvane.com";
const char kAppName[] = "Quorvane智慧教育助手";
const char kAppNameAlpha[] = "Quorvane智慧教育助手(Alpha版)";
const char kOrganisation[] = "Quorvane网络";
const char kVersion[] = "1.6.6";

#ifdef Q_OS_UNIX
// The user's runtime folder: $XDG_RUNTIME_DIR, else a 0700 folder of this user in the temp
// folder. Empty when neither can be trusted.
QString runtimeFolder() {
  const QString env = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
  if (!env.isEmpty() && QDir::isAbsolutePath(env) && QFileInfo(env).isDir()) return env;
  const QString dir =
      QDir::tempPath() + QStringLiteral("/cadrel-runtime-") + QString::number(static_cast<qulonglong>(getuid()));
  const QByteArray native = QFile::encodeName(dir);
  ::mkdir(native.constData(), 0700);
  struct stat st {};
  // Someone else's folder, or one others may write to, could hold a key that blocks us.
  if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0)
    return QString();
  return dir;
}
#endif

#ifdef Q_OS_UNIX
// Held while the application runs: an exclusive lock on the key file in the user's runtime folder.
// The system's shared-memory segments are named by ftok(), which keeps only 16 bits of the file's
// inode, so another folder's key file (another user's or another run's) can name the same
// segment and block this start; a segment of a killed instance also stays behind. The lock is
// the file's own and goes with the process.
class SingleInstance {
 public:
  bool acquire() {
    const QString dir = runtimeFolder();
    if (dir.isEmpty()) return false;
    const QByteArray path = QFile::encodeName(dir + QLatin1Char('/') + QLatin1String(kInstanceKey));
    fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return false;
    int r;
    while ((r = ::flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
      release();
      return false;
    }
    return true;
  }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  ~SingleInstance() { release(); }

 private:
  int fd_ = -1;
};
#else
// One byte of shared memory, held while the application runs.
class SingleInstance {
 public:
  bool acquire() {
    segment_.setNativeKey(QLatin1String(kInstanceKey));
    return segment_.create(1, QSharedMemory::ReadWrite);
  }
  void release() {
    if (segment_.isAttached()) segment_.detach();
  }
  ~SingleInstance() { release(); }

 private:
  QSharedMemory segment_;
};
#endif

// The process is made DPI-unaware where the system offers it; elsewhere nothing happens.
void makeDpiUnaware() {
  QLibrary shcore(QStringLiteral("Shcore.dll"));
  if (!shcore.load()) return;
#if defined(Q_OS_WIN) && !defined(Q_OS_WIN64)
  using SetAwareness = long(__stdcall*)(int);
#else
  using SetAwareness = long (*)(int);
#endif
  if (auto set = reinterpret_cast<SetAwareness>(shcore.resolve("SetProcessDpiAwareness"))) set(0);
  shcore.unload();
}

void pickStyle(QApplication& app) {
  const double ratio = app.devicePixelRatio();
  const bool scaled = std::abs(ratio - 1.0) > 1e-12 * std::max(std::abs(ratio), 1.0);
  QStyle* style = QApplication::style();
  if (scaled && style && style->objectName().startsWith(QLatin1String("windows"), Qt::CaseInsensitive))
    QApplication::setStyle(QStringLiteral("fusion"));
}

// The standard dialogs (file dialogs, their buttons and menus) in the application's language:
// Qt's own Chinese catalogues, from the system's Qt translations (Debian's
// qttranslations5-l10n). Without them the dialogs stay in English.
void loadQtTranslations(QCoreApplication& app) {
  const QString dir = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
  // qt_ names the catalogues of the Qt base and QML modules; the Quick dialogs have their own.
  for (const QString& name : {QStringLiteral("qt_zh_CN"), QStringLiteral("qtquickcontrols_zh_CN")}) {
    auto* translator = new QTranslator(&app);
    if (translator->load(name, dir))
      app.installTranslator(translator);
    else {
      qInfo().noquote() << "no Qt translation" << name << "in" << dir;
      delete translator;
    }
  }
}

}  // namespace

// The update check's report: debug output, which a normal run keeps quiet
// (QT_LOGGING_RULES="cadrel.update.debug=true" shows it); a failed check and an update found are
// always written.
Q_LOGGING_CATEGORY(lcUpdate, "cadrel.update", QtInfoMsg)

void onUpdateCheckDone(QtAutoUpdater::Updater* updater, bool hasUpdates, bool hasError) {
  const QString report = QStringLiteral("Has updates: %1 \nHas errors: %2 \nError string: %3")
                             .arg(hasUpdates ? QLatin1String("true") : QLatin1String("false"),
                                  hasError ? QLatin1String("true") : QLatin1String("false"), updater->errorLog());
  if (hasError)
    qCWarning(lcUpdate).noquote() << report;
  else if (hasUpdates)
    qCInfo(lcUpdate).noquote() << report;
  else
    qCDebug(lcUpdate).noquote() << report;
  for (const auto& info : updater->updateInfo())
    qCInfo(lcUpdate).noquote() << " update" << info.name << info.version.toString() << info.size;
  if (hasUpdates) {
    updater->runUpdaterOnExit({QStringLiteral("--updater"), QStringLiteral("skipPrompt=true")});
    QCoreApplication::quit();
  }
}

int startShell() {
  SingleInstance instance;
  if (!instance.acquire()) return 1;

  makeDpiUnaware();

  static int argc = 0;
  auto app = std::make_unique<QApplication>(argc, nullptr);
  // Only an explicit quit ends the run: windows come and go as the context is rebuilt.
  app->setQuitOnLastWindowClosed(false);
  pickStyle(*app);
  loadQtTranslations(*app);

  const QString appDir = QCoreApplication::applicationDirPath();

  auto* updater = new QtAutoUpdater::Updater(appDir + QStringLiteral("/maintenancetool"), app.get());
  QObject::connect(updater, &QtAutoUpdater::Updater::checkUpdatesDone, app.get(),
                   [updater](bool hasUpdates, bool hasError) { onUpdateCheckDone(updater, hasUpdates, hasError); });
  // An installation without the maintenance tool (as on this system) has nothing to check with:
  // no check, and nothing to report at every start.
  if (QFileInfo(updater->maintenanceToolPath()).isFile())
    updater->checkForUpdates();
  else
    qCDebug(lcUpdate).noquote() << "No update check: no maintenance tool at" << updater->maintenanceToolPath();

  auto oemIni = openIni(appDir + QStringLiteral("/oem.ini"));
  auto cadrelIni = openIni(appDir + QStringLiteral("/Cadrel.ini"));

  QString apiBase = iniText(*oemIni, QStringLiteral("url/api"));
  if (apiBase.isEmpty()) apiBase = iniText(*cadrelIni, QStringLiteral("url/api"), QLatin1String(kDefaultApiServer));
  QString webBase = iniText(*oemIni, QStringLiteral("url/gotoWebUrl"));
  if (webBase.isEmpty())
    webBase = iniText(*cadrelIni, QStringLiteral("url/gotoWebUrl"), QLatin1String(kDefaultWebServer));
  const bool alpha = apiBase.contains(QLatin1String("test."), Qt::CaseSensitive);
  QString appName = iniText(*oemIni, QStringLiteral("app/name"));
  if (appName.isEmpty()) appName = QString::fromUtf8(alpha ? kAppNameAlpha : kAppName);
  QCoreApplication::setApplicationName(appName);
  QCoreApplication::setApplicationVersion(QLatin1String(kVersion));
  QString organisation = iniText(*oemIni, QStringLiteral("app/organiz"));
  if (organisation.isEmpty()) organisation = QString::fromUtf8(kOrganisation);
  QCoreApplication::setOrganizationName(organisation);

  // The data location is built from the names just set.
  purgeDataFolder();

  auto engine = std::make_unique<QQmlApplicationEngine>();
  engine->addImportPath(QStringLiteral("qrc:/qml"));
  engine->addImportPath(QDir::cleanPath(appDir + QStringLiteral("/../../qml")));
  engine->addImportPath(QDir::cleanPath(appDir + QStringLiteral("/../../../../qml")));
  engine->addImportPath(appDir + QStringLiteral("/qml"));

  // The pages reach these through the App singleton, filled before anything is loaded.
  cadrel::ShellValues values;
  values.applicationDirPath = appDir;
  values.appLocationUrl = apiBase;
  values.appGotoWebUrl = webBase;
  values.isAppAlpha = alpha;
  values.myProxyNet = iniInt(*cadrelIni, QStringLiteral("proxy/net"), 0);
  values.myScanSelImage = iniInt(*cadrelIni, QStringLiteral("scan/selimg"), 0);
  QString appError;
  if (!cadrel::setShellValues(engine.get(), values, &appError))
    qWarning().noquote() << "no application interface:" << appError.trimmed();

  qmlRegisterType<OEMInfo>("qv.oem", 1, 0, "OEMInfo");

  engine->load(QUrl(QStringLiteral("qrc:/Cadrel/qml/main.qml")));
  int result = -1;
  if (!engine->rootObjects().isEmpty()) result = app->exec();

  engine.reset();
  oemIni.reset();
  cadrelIni.reset();
  app.reset();
  instance.release();
  return result;
}
