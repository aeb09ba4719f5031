// In a real X server: a message box and a custom dialog are on screen, and the screen grabbed
// by the screenshot tool into <build>/screenshots/dialog.png shows them.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSet>
#include <QSignalSpy>
#include <QtTest>

class OutsideScreen : public QObject {
  Q_OBJECT

 private slots:
  void dialogsOnScreen() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) QSKIP("needs a real X server (PW_XVFB=1)");
    QQmlApplicationEngine engine;
    engine.addImportPath(qEnvironmentVariable("PW_QML_DIR"));
    engine.load(QUrl::fromLocalFile(QStringLiteral(OUTSIDE_TEST_DIR "/screen.qml")));
    QCOMPARE(engine.rootObjects().size(), 1);
    QObject* root = engine.rootObjects().first();
    auto* box = qvariant_cast<QQuickWindow*>(root->property("box"));
    auto* custom = qvariant_cast<QQuickWindow*>(root->property("custom"));
    QVERIFY(box && custom);
    QSignalSpy boxFrames(box, &QQuickWindow::frameSwapped);
    QSignalSpy customFrames(custom, &QQuickWindow::frameSwapped);
    QVERIFY(QTest::qWaitForWindowExposed(box, 30000));
    QVERIFY(QTest::qWaitForWindowExposed(custom, 30000));
    // Both painted before the grab.
    QTRY_VERIFY_WITH_TIMEOUT(boxFrames.count() > 0 && customFrames.count() > 0, 30000);

    const QString out = QStringLiteral(OUTSIDE_SHOT_DIR "/dialog.png");
    QDir().mkpath(QStringLiteral(OUTSIDE_SHOT_DIR));
    QFile::remove(out);
    QProcess shot;
    shot.start(QStringLiteral(OUTSIDE_SCREENSHOT_TOOL), {out});
    QVERIFY(shot.waitForFinished(60000));
    QCOMPARE(shot.exitCode(), 0);

    const QImage img(out);
    QVERIFY(!img.isNull());
    // Not blank: the custom page's yellow, the box's white and its text are all there.
    QSet<QRgb> colours;
    for (int y = 0; y < img.height(); y += 2)
      for (int x = 0; x < img.width(); x += 2) colours.insert(img.pixel(x, y) & 0xffffff);
    QVERIFY2(colours.size() > 20, qPrintable(QString::number(colours.size())));
    const QRect c = custom->geometry();
    QCOMPARE(QColor(img.pixel(c.x() + 10, c.y() + 10)), QColor("#fff486"));
    const QRect b = box->geometry();
    QCOMPARE(QColor(img.pixel(b.x() + b.width() / 2, b.y() + 5)), QColor("#ffffff"));
  }
};

QTEST_MAIN(OutsideScreen)
#include "tst_outside_screen.moc"
