#include "oeminfo.h"

#include "inifile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// A picture value names a file inside the images folder; an absolute path or a ".." step would
// let the INI file point the login window at any file of the machine.
QString picturePath(const QString& images, const QString& value) {
  if (value.isEmpty() || QDir::isAbsolutePath(value) || value.startsWith(QLatin1Char('/')) ||
      value.startsWith(QLatin1Char('\\')))
    return QString();
  const QStringList steps = value.split(QRegularExpression(QStringLiteral("[/\\\\]")));
  if (steps.contains(QStringLiteral(".."))) return QString();
  const QString path = images + QLatin1Char('/') + value;
  return QFileInfo(path).isFile() ? path : QString();
}

}  // namespace

OEMInfo::OEMInfo(QObject* parent) : QObject(parent) {
  const QString images = QCoreApplication::applicationDirPath() + QStringLiteral("/images");
  const auto iniFile = openIni(images + QStringLiteral("/oem.ini"));
  const QSettings& ini = *iniFile;

  mainLogo_ = picturePath(images, iniText(ini, QStringLiteral("img/logo")));
  barImg_ = picturePath(images, iniText(ini, QStringLiteral("img/bar")));
  goImg_ = picturePath(images, iniText(ini, QStringLiteral("img/go")));
  goVisible_ = iniInt(ini, QStringLiteral("img/go_visible"), 1);
  banner_ = iniText(ini, QStringLiteral("text/banner"));
  bannerColor_ = iniText(ini, QStringLiteral("text/banner_color"));
  bannerFontPx_ = iniInt(ini, QStringLiteral("text/banner_font_px"), 0);
  topBarColor_ = iniText(ini, QStringLiteral("style/top_bar_color"));
  topTextColor_ = iniText(ini, QStringLiteral("style/top_text_color"));
}
