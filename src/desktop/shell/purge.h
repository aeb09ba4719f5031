#pragma once
// Clearing the per-user data folder of the previous run.

#include <QString>

// Deletes a folder and everything below it; true when everything is gone. Symbolic links are
// removed themselves and never followed.
bool removeTree(const QString& folder);

// Moves <data location>/cadrel_1 aside to cadrel_del and deletes that in the global thread
// pool; when cadrel_del is still there from an earlier start, only deletes it. Returns whether
// a deletion was started.
bool purgeDataFolder();
