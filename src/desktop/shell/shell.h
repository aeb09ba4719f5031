#pragma once
// The whole life of the desktop application: single instance, application object, update
// check, settings, data purge, QML engine and event loop. Returns the process's exit value.

namespace QtAutoUpdater {
class Updater;
}

int startShell();

// Logs the result of the update check; an update found quits the application at once and has
// the maintenance tool started as it exits.
void onUpdateCheckDone(QtAutoUpdater::Updater* updater, bool hasUpdates, bool hasError);
