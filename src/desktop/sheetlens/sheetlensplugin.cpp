/*
 * Registers the overlay item and the row model as QML types, version 1.0.
 */
#include "sheetlensplugin.h"

#include <QtQml>

#include "paperchecker.h"
#include "paperlistmodel.h"

void SheetlensPlugin::registerTypes(const char* uri) {
  qmlRegisterType<PaperChecker>(uri, 1, 0, "PaperChecker");
  qmlRegisterType<PaperListModel>(uri, 1, 0, "PaperListModel");
}
