#include "purge.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThreadPool>

namespace {

constexpr QFile::Permissions kOwnerAll =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;

}  // namespace

bool removeTree(const QString& path) {
  // Without the trailing separator, so that a link to a folder is seen as the link it is.
  const QString folder = QDir::cleanPath(path);
  const QFileInfo top(folder);
  // A link is removed as a link: chmod would change its target and listing would enter it.
  if (top.isSymLink()) return QFile::remove(folder);
  if (!top.exists()) return true;

  // Owner rwx first, so that a read-only folder can be listed and emptied.
  QFile::setPermissions(folder, QFile::permissions(folder) | kOwnerAll);
  bool ok = true;
  const QFileInfoList entries =
      QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
  for (const QFileInfo& entry : entries) {
    const QString name = entry.absoluteFilePath();
    // isDir() follows links, so the link test comes first.
    if (entry.isSymLink()) {
      if (!QFile::remove(name)) ok = false;
    } else if (entry.isDir()) {
      if (!removeTree(name)) ok = false;
    } else {
      QFile::setPermissions(name, QFile::WriteOwner);  // clears a read-only mark
      if (!QFile::remove(name)) ok = false;
    }
  }
  return QDir().rmdir(folder) && ok;
}

bool purgeDataFolder() {
  QString base = QDir::toNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
  const QChar sep = QDir::separator();
  if (!base.endsWith(sep)) base += sep;
  const QString trash = base + QStringLiteral("cadrel_del") + sep;

  const auto startRemoval = [](const QString& folder) {
    QThreadPool::globalInstance()->start([folder] { removeTree(folder); });
  };

  const QFileInfo trashInfo(trash);
  if (trashInfo.exists() || QFileInfo(base + QStringLiteral("cadrel_del")).isSymLink()) {
    // This start leaves cadrel_1 alone; it goes at the next one.
    startRemoval(trash);
    return true;
  }
  const QString root = base + QStringLiteral("cadrel_1");
  if (base == QString(sep) || !(QFileInfo::exists(root) || QFileInfo(root).isSymLink())) return false;
  if (!QDir().rename(root, base + QStringLiteral("cadrel_del")))
    return false;  // something holds it; it stays for this run
  startRemoval(trash);
  return true;
}
