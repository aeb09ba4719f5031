/*
 * Carries out the file, text, student-lookup and dialog services that QML calls. The services
 * without state are made by their provider functions, while StudentsRegister holds a map sorted by
 * student number that insert fills and the queries read. Copying and text writing go through
 * QSaveFile, so a target changes only at commit. Dialog content is built in two phases: the object
 * is begun, given its parents and property values, and only then completed. Application starts the
 * TestHooks automation once its own creation has completed.
 */
#include "components.h"

#include "testhooks.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJSValueIterator>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QSysInfo>

#include <cstdlib>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

template <class T>
QObject* singleton(QQmlEngine*) {
  return new T;
}

}  // namespace

// --------------------------------------------------------------------------- Application

Application::Application(QQuickItem* parent) : QQuickItem(parent) {}

QString Application::name() const { return QCoreApplication::applicationName(); }
QString Application::version() const { return QCoreApplication::applicationVersion(); }

// The base call comes first so the item is complete before automation begins. Not done in the
// constructor, where the object has no QML engine to hand over yet.
void Application::componentComplete() {
  QQuickItem::componentComplete();
  TestHooks::instance()->startAutomation(qmlEngine(this));
}

// ---------------------------------------------------------------------- SystemEnvironment

QObject* SystemEnvironment::provider(QQmlEngine*, QJSEngine*) { return new SystemEnvironment; }

QString SystemEnvironment::appDataPath() {
  // The length test in the loop below keeps a bare "/" from being cut down to an empty path.
  QString path = QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path;
}

// -------------------------------------------------------------------------------- Helper

QObject* Helper::provider(QQmlEngine*, QJSEngine*) { return new Helper; }

// A folder counts as existing just like a file, while a link whose target is missing does not.
bool Helper::FileExists(const QString& path) { return !path.isEmpty() && QFileInfo::exists(path); }

QString Helper::ReadTextFile(const QString& path) {
  QFile f(path);
  // An unreadable file and an empty one both give an empty string, so callers that must tell them
  // apart need another check.
  if (path.isEmpty() || !f.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(f.readAll());
}

bool Helper::EnsureDirectoryExists(const QString& path) {
  if (path.isEmpty()) return false;
  // The path must be absolute and free of ".." before the walk upwards, since each parent is found
  // by cutting off the last name.
  const QString target = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
  // A folder that is already there keeps the permissions it has.
  if (QFileInfo(target).isDir()) return true;
  // Missing parents first, each made 0700: the data folders are the user's alone.
  QStringList missing;
  QString at = target;
  // Walks up to the nearest existing ancestor. With /a present and /a/b/c wanted, /a/b/c is taken
  // first and /a/b put before it, so the list reads /a/b, /a/b/c and can be created in that order.
  while (!at.isEmpty() && !QFileInfo::exists(at)) {
    missing.prepend(at);
    const QString up = QFileInfo(at).path();
    // The root is its own parent; without this stop the walk would never end if it did not exist.
    if (up == at) break;
    at = up;
  }
  for (const QString& dir : missing) {
#ifdef Q_OS_UNIX
    // A failed mkdir still counts when the folder is there afterwards, as when another process
    // made it in between.
    if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0 && !QFileInfo(dir).isDir()) return false;
#else
    if (!QDir().mkdir(dir) && !QFileInfo(dir).isDir()) return false;
#endif
  }
  // Also catches a target that exists as a plain file: nothing was missing then, yet the answer is
  // false.
  return QFileInfo(target).isDir();
}

bool Helper::renameFile(const QString& from, const QString& to) {
  if (from.isEmpty() || to.isEmpty() || !QFileInfo::exists(from)) return false;
  // The absolute paths are compared as text, without resolving links. Naming something to itself
  // succeeds with nothing to do.
  if (QFileInfo(from).absoluteFilePath() == QFileInfo(to).absoluteFilePath()) return true;
  // rename(2) replaces a file atomically; Qt's rename refuses an existing target.
  return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool Helper::copyFile(const QString& from, const QString& to) {
  QFile in(from);
  // The source is opened before the same-path test below, so copying an unreadable file onto
  // itself is still reported as a failure.
  if (from.isEmpty() || to.isEmpty() || !in.open(QIODevice::ReadOnly)) return false;
  if (QFileInfo(from).absoluteFilePath() == QFileInfo(to).absoluteFilePath()) return true;
  QSaveFile out(to);
  if (!out.open(QIODevice::WriteOnly)) return false;
  while (!in.atEnd()) {
    // Pieces of 1 << 20 = 1048576 bytes keep memory use bounded however large the file is.
    const QByteArray chunk = in.read(1 << 20);
    // An empty piece with an error set is a failed read, not the end of the file; cancelling
    // leaves any earlier target as it was.
    if (chunk.isEmpty() && in.error() != QFileDevice::NoError) {
      out.cancelWriting();
      return false;
    }
    if (out.write(chunk) != chunk.size()) {
      out.cancelWriting();
      return false;
    }
  }
  return out.commit();
}

// An address whose scheme is not file gives an empty string.
QString Helper::toLocalFile(const QUrl& url) { return url.toLocalFile(); }

QString Helper::fileUrl(const QString& path) { return QUrl::fromLocalFile(path).toString(); }

// ------------------------------------------------------------------------------- Utility

QObject* Utility::provider(QQmlEngine*, QJSEngine*) { return new Utility; }

bool Utility::Is32Bit_OS() {
  // The test hook can only force the answer to true; otherwise the processor architecture found at
  // run time decides, not the one this library was built for.
  if (TestHooks::instance()->fake32Bit()) return true;
  return QSysInfo::currentCpuArchitecture() == QLatin1String("i386") ||
         QSysInfo::currentCpuArchitecture() == QLatin1String("arm");
}

bool Utility::WriteTextFile(const QString& text, const QString& path) {
  if (path.isEmpty()) return false;
  // QSaveFile writes a temporary file beside the target and renames it on commit.
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  const QByteArray bytes = text.toUtf8();
  // The size is compared in UTF-8 bytes, not characters: "零" is one character but three bytes.
  // Empty text passes too and leaves an empty file.
  if (f.write(bytes) != bytes.size()) {
    f.cancelWriting();
    return false;
  }
  return f.commit();
}

// ---------------------------------------------------------------------------------- Misc

QObject* Misc::provider(QQmlEngine*, QJSEngine*) { return new Misc; }

namespace {

// The position in the string is the digit's value, so kDigits[0] is the zero sign.
const QString kDigits = QStringLiteral("零一二三四五六七八九");

// 0 < n < 10000, in full (一千零五, 一百一十); a leading "一十" stays (the caller drops it).
QString fourDigits(int n) {
  // Indexed by the power of ten, so the ones carry no unit.
  static const QString units[] = {QString(), QStringLiteral("十"), QStringLiteral("百"), QStringLiteral("千")};
  QString out;
  bool zero = false;
  for (int pos = 3; pos >= 0; --pos) {
    int p = 1;
    for (int i = 0; i < pos; ++i) p *= 10;
    const int d = (n / p) % 10;
    if (d == 0) {
      // A zero is only remembered here and written when a later digit follows. 1005 gives 一千,
      // skips two zeros, then adds 零五; in 1100 the closing zeros never appear, and in 5 the
      // leading ones are ignored because nothing has been written yet.
      if (!out.isEmpty()) zero = true;
      continue;
    }
    if (zero) out += kDigits[0];
    zero = false;
    out += kDigits[d];
    out += units[pos];
  }
  return out;
}

}  // namespace

QString Misc::numberToChinese(qint64 n) {
  if (n == 0) return kDigits.left(1);
  QString sign;
  // The lowest qint64 has no positive counterpart, so n + 1 is negated and the one added back as
  // unsigned. For -5 that is 4 + 1 = 5.
  quint64 v = n < 0 ? static_cast<quint64>(-(n + 1)) + 1 : static_cast<quint64>(n);
  if (n < 0) sign = QStringLiteral("负");
  // Names for successive powers of 10000. The largest magnitude has 19 digits, which makes five
  // groups, so the index stays within this table.
  static const QString groups[] = {QString(), QStringLiteral("万"), QStringLiteral("亿"), QStringLiteral("万亿"),
                                   QStringLiteral("亿亿")};
  QList<int> parts;
  while (v > 0) {
    // The lowest group comes first: 10005 becomes 5, 1. The loop below therefore runs from the
    // end.
    parts.append(static_cast<int>(v % 10000));
    v /= 10000;
  }
  QString out;
  bool zero = false;
  for (int g = parts.size() - 1; g >= 0; --g) {
    const int part = parts[g];
    if (part == 0) {
      // An empty group writes neither digits nor unit but leaves a zero owed to the next one:
      // 100000005 splits into 5, 0, 1 and reads 一亿零五, with a single zero.
      zero = !out.isEmpty();
      continue;
    }
    // A group under a thousand after a higher one reads with a zero: 一万零五.
    if (!out.isEmpty() && (zero || part < 1000)) out += kDigits[0];
    zero = false;
    out += fourDigits(part) + groups[g];
  }
  // 10 to 19 read 十, 十一, ...; elsewhere the one stays (一百一十).
  if (out.startsWith(QStringLiteral("一十"))) out.remove(0, 1);
  // The sign is added last so that the test above sees the digits first: -12 goes from 一十二 to 十二
  // and then to 负十二.
  return sign + out;
}

QString Misc::getSubjectType(int type) {
  // Question types of the layout, as the review headings name them.
  static const QMap<int, QString> names = {
      {0, QStringLiteral("单选题")},       {1, QStringLiteral("多选题")},   {2, QStringLiteral("判断题")},
      {3, QStringLiteral("填空题")},       {4, QStringLiteral("解答题")},   {5, QStringLiteral("选做题")},
      {6, QStringLiteral("作文题")},       {7, QStringLiteral("英语作文")}, {8, QStringLiteral("计算题")},
      {9, QStringLiteral("不定项选择题")}, {10, QStringLiteral("打分题")},  {11, QStringLiteral("简答题")},
      {12, QStringLiteral("实验题")},      {13, QStringLiteral("综合题")}};
  // A type outside the table gets the general heading instead of an empty one.
  return names.value(type, QStringLiteral("其他"));
}

// ---------------------------------------------------------------------- StudentsRegister

void StudentsRegister::insert(const QString& number, const QString& name, const QVariant& class_id,
                              const QString& class_name, const QString& student_uuid, const QVariant& grade_uid,
                              const QString& grade_name) {
  if (number.isEmpty()) return;
  // The values follow the field order of Student. All six are strings, so a swapped pair would
  // compile and go unnoticed.
  students_.insert(number, {name, class_id.toString(), class_name, student_uuid, grade_uid.toString(), grade_name});
}

QString StudentsRegister::queryName(const QString& number) const {
  const auto it = students_.constFind(number);
  return it == students_.cend() ? QString() : it->name;
}

QString StudentsRegister::queryCodeFirst(const QString& prefix) const {
  if (prefix.isEmpty()) return QString();
  // The review page looks a typed name up: the first number with exactly that name.
  for (auto s = students_.cbegin(); s != students_.cend(); ++s)
    if (s->name == prefix) return s.key();
  // Keys are sorted, so if any begins with the prefix, the first key not below it does. With 1001
  // and 2001 stored, "10" lands on 1001, while "15" lands on 2001 and fails the startsWith test.
  const auto it = students_.lowerBound(prefix);
  return it != students_.cend() && it.key().startsWith(prefix) ? it.key() : QString();
}

// Each match adds two entries, number and name, so the limit of 40 entries stops the scan after 20
// students.
QStringList StudentsRegister::searchNameList(const QString& text) const {
  QStringList out;
  if (text.isEmpty()) return out;
  for (auto it = students_.cbegin(); it != students_.cend() && out.size() < 40; ++it)
    if (it.key().startsWith(text) || it->name.contains(text)) out << it.key() << it->name;
  return out;
}

bool StudentsRegister::hasCode(const QString& number) const { return students_.contains(number); }

// ------------------------------------------------------------------------- DialogSupport

QObject* DialogSupport::provider(QQmlEngine*, QJSEngine*) { return new DialogSupport; }

QObject* DialogSupport::createContent(const QVariant& source, QQuickItem* parent, const QJSValue& offered,
                                      const QVariantMap& properties) {
  QQmlEngine* engine = qmlEngine(this);
  if (!engine || !parent) return nullptr;
  // Anything that is not a Component gives null here and is read as an address below.
  QQmlComponent* component = qobject_cast<QQmlComponent*>(source.value<QObject*>());
  std::unique_ptr<QQmlComponent> loaded;
  QQmlContext* outer = nullptr;
  if (component) {
    // Content written inline keeps access to the ids and names visible where its Component was
    // declared.
    outer = component->creationContext();
  } else {
    const QUrl url(source.toString());
    // A relative address would be read against whatever folder this process happens to be in.
    if (url.isEmpty() || url.isRelative()) {
      qWarning().noquote() << "dialog content: not an absolute address:" << source.toString();
      return nullptr;
    }
    loaded = std::make_unique<QQmlComponent>(engine, url, QQmlComponent::PreferSynchronous);
    component = loaded.get();
    // Under the dialog's own context, so the content's bindings end when the dialog goes.
    outer = qmlContext(parent);
  }
  // A Component made outside any QML document has no creation context, so the root one stands in.
  if (!outer) outer = engine->rootContext();
  if (component->isError()) {
    qWarning().noquote() << "dialog content:" << component->errorString();
    return nullptr;
  }
  // A context of its own that goes with the item, so its bindings end with it.
  auto* context = new QQmlContext(outer);
  // Creation is only begun here, leaving room to set parents and properties before the completion
  // handlers run.
  QObject* object = component->beginCreate(context);
  if (!object) {
    qWarning().noquote() << "dialog content:" << component->errorString();
    delete context;
    return nullptr;
  }
  context->setParent(object);
  // Script ownership lets QML call destroy() on the object, while the QObject parent set below
  // keeps the garbage collector from taking it.
  QQmlEngine::setObjectOwnership(object, QQmlEngine::JavaScriptOwnership);
  // The visual parent decides where the item is shown; the QObject parent set next decides how
  // long it lives. Content that is not an item gets only the latter.
  if (auto* item = qobject_cast<QQuickItem*>(object)) item->setParentItem(parent);
  object->setParent(parent);
  // A function is kept as a script value, so it stays callable; an object goes as itself.
  QJSValueIterator name(offered);
  // Offered names that the content does not declare are passed over silently; only a refused value
  // is reported.
  while (name.hasNext()) {
    name.next();
    const QJSValue value = name.value();
    QQmlProperty p(object, name.name(), context);
    if (p.isValid() && !p.write(value.isCallable() ? QVariant::fromValue(value) : value.toVariant()))
      qWarning().noquote() << "dialog content cannot take" << name.name();
  }
  // Written after the offered values, so a caller's property of the same name wins. An unknown
  // name is reported but does not stop the creation.
  for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
    QQmlProperty p(object, it.key(), context);
    if (!p.isValid() || !p.write(it.value())) qWarning().noquote() << "dialog content has no property" << it.key();
  }
  // Component.onCompleted handlers run from here and can already read the values set above.
  component->completeCreate();
  return object;
}
