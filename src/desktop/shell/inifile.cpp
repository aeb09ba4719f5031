/*
 * Opens INI files and reads single values from them, using the fallback only when a key is absent.
 */
#include "inifile.h"

#include <QStringList>
#include <QVariant>

std::unique_ptr<QSettings> openIni(const QString& path) {
  auto ini = std::make_unique<QSettings>(path, QSettings::IniFormat);
  ini->setIniCodec("UTF-8");
  return ini;
}

QString iniText(const QSettings& ini, const QString& key, const QString& fallback) {
  const QVariant v = ini.value(key);
  if (!v.isValid()) return fallback;
  // An unquoted "a,b" comes back as "a, b", whatever the spacing was.
  if (v.type() == QVariant::StringList) return v.toStringList().join(QStringLiteral(", "));
  return v.toString();
}

int iniInt(const QSettings& ini, const QString& key, int fallback) {
  const QVariant v = ini.value(key);
  if (!v.isValid()) return fallback;
  bool ok = false;
  // Parsed from text, so " 7 " gives 7.
  const int n = v.toString().trimmed().toInt(&ok);
  return ok ? n : 0;
}
