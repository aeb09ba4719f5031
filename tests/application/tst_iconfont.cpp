// The icon font as built: every code point of its table has a glyph with a real outline, the
// family is the font's own, and every icon the desktop's pages name is in it.
#include <QDirIterator>
#include <QFile>
#include <QPainterPath>
#include <QRawFont>
#include <QtTest>

class IconFont : public QObject {
  Q_OBJECT

 private slots:
  void everyTableGlyphIsDrawn() {
    QRawFont font(QStringLiteral(ICON_FONT), 32);
    QVERIFY(font.isValid());
    QCOMPARE(font.familyName(), QStringLiteral("CadrelIcons"));
    QFile table(QStringLiteral(ICON_TABLE));
    QVERIFY(table.open(QIODevice::ReadOnly | QIODevice::Text));
    int rows = 0;
    while (!table.atEnd()) {
      const QString line = QString::fromUtf8(table.readLine()).section('#', 0, 0).trimmed();
      if (line.isEmpty()) continue;
      const QStringList cols = line.split(QRegularExpression(QStringLiteral("\\s+")));
      QCOMPARE(cols.size(), 3);
      bool ok = false;
      const uint cp = cols[0].toUInt(&ok, 16);
      QVERIFY2(ok, qPrintable(line));
      QVERIFY2(font.supportsCharacter(cp), qPrintable(cols[1]));
      const QVector<quint32> glyphs = font.glyphIndexesForString(QString(QChar(cp)));
      QCOMPARE(glyphs.size(), 1);
      QVERIFY2(glyphs[0] != 0, qPrintable(cols[1]));
      QVERIFY2(!font.pathForGlyph(glyphs[0]).isEmpty(), qPrintable(cols[1]));
      ++rows;
    }
    QVERIFY(rows >= 28);
    // Nothing outside the table: an unknown private-use point has no glyph.
    QVERIFY(!font.supportsCharacter(0xE800u));
  }

  // A page that names a code point the table lacks shows an empty box.
  void everyIconThePagesNameIsDrawn() {
    QRawFont font(QStringLiteral(ICON_FONT), 32);
    QVERIFY(font.isValid());
    const QRegularExpression escape(QStringLiteral("\\\\u([eEfF][0-9a-fA-F]{3})"));
    QDirIterator it(QStringLiteral(DESKTOP_SOURCE_DIR), {QStringLiteral("*.qml"), QStringLiteral("*.js")}, QDir::Files,
                    QDirIterator::Subdirectories);
    int named = 0;
    while (it.hasNext()) {
      const QString path = it.next();
      QFile f(path);
      QVERIFY(f.open(QIODevice::ReadOnly));
      const QString text = QString::fromUtf8(f.readAll());
      for (auto m = escape.globalMatch(text); m.hasNext();) {
        const uint cp = m.next().captured(1).toUInt(nullptr, 16);
        QVERIFY2(font.supportsCharacter(cp), qPrintable(QStringLiteral("U+%1 in %2").arg(cp, 4, 16).arg(path)));
        ++named;
      }
    }
    QVERIFY(named > 0);
  }
};

QTEST_MAIN(IconFont)
#include "tst_iconfont.moc"
