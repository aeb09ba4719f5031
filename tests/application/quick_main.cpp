// Qt Quick Test of the application context: the stand-in web service is the API base, the shell's
// branding type and root-context properties are given as the shell gives them, and the names
// match the ones the launcher sets.
#include <QQmlEngine>
#include <QtQuickTest>

#include "shell_context.h"

class Setup : public QObject {
  Q_OBJECT

 public slots:
  void applicationAvailable() { pw::test::setUpShellApplication(); }

  void qmlEngineAvailable(QQmlEngine* engine) {
    pw::test::sharedWebService(ws_, this);
    engine->addImportPath(QStringLiteral(PW_QML_IMPORT));
    pw::test::setShellContext(engine->rootContext(), ws_, 0);
  }

  void cleanupTestCase() {
    if (ws_) ws_->stop();
  }

 private:
  pw::test::WebServiceControl* ws_ = nullptr;
};

QUICK_TEST_MAIN_WITH_SETUP(application, Setup)

#include "quick_main.moc"
