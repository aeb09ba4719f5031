// Qt Quick Test runner whose QML sees the web service as the context property `webservice`.
#include <QtQuickTest>

#include "webservice_qt.h"

QUICK_TEST_MAIN_WITH_SETUP(webservice_quicktest, pw::test::WebServiceQuickSetup)
