#pragma once
// Reading the shell's INI files (oem.ini, Cadrel.ini, images/oem.ini).

#include <QSettings>
#include <QString>
#include <memory>

// Opens an INI file with the UTF-8 codec set before the first read. Every reader of these
// files goes through here: Qt keeps one parsed copy of a file per process, and a reader
// without the codec garbles Chinese names and banners.
std::unique_ptr<QSettings> openIni(const QString& path);

// A text value. QSettings turns an unquoted value with commas into a list; it is joined back
// so that a name or banner with a comma is not lost.
QString iniText(const QSettings& ini, const QString& key, const QString& fallback = QString());

// An integer value: the fallback when the key is absent, 0 when it is not a number.
int iniInt(const QSettings& ini, const QString& key, int fallback);
