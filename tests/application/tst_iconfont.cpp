// The icon font as built: every code point of its table has a glyph with a real outline, and
// the family is the font's own.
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
      if (line.isEmpty())
        continue;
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
};

QTEST_MAIN(IconFont)
#include "tst_iconfont.moc"
