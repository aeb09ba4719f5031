// The check that a screenshot of a real X server shows something: shared by the process tests.
#pragma once

#include <QHash>
#include <QImage>
#include <QString>

#include <algorithm>

namespace pw::test {

// Empty when the picture is not blank: more than a handful of colours and not one colour over
// nearly all of it; otherwise what is wrong with it.
inline QString blankness(const QString& path) {
  QImage img(path);
  if (img.isNull()) return QStringLiteral("cannot read ") + path;
  if (img.width() < 200 || img.height() < 200) return QStringLiteral("too small: ") + path;
  QHash<QRgb, int> counts;
  for (int y = 0; y < img.height(); y += 2)
    for (int x = 0; x < img.width(); x += 2) counts[img.pixel(x, y)] += 1;
  int total = ((img.width() + 1) / 2) * ((img.height() + 1) / 2);
  int top = 0;
  for (int n : counts) top = std::max(top, n);
  if (counts.size() < 16 || top > total * 97 / 100) return QStringLiteral("blank: ") + path;
  return QString();
}

}  // namespace pw::test
