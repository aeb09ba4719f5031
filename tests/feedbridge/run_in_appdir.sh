#!/usr/bin/env bash
# Runs the Feedbridge test runner from an application folder of its own: copies (not links, since
# applicationDirPath resolves links) of the runner, Pagewright, driver, the TWAIN manager and the
# plug-in.
# Usage: run_in_appdir.sh RUNNER QML_TEST_DIR [runner options...]
set -eu
runner="$1"; qmldir="$2"; shift 2
app="${PW_TEST_TMP:?run through pw-qt-env}/app"
mkdir -p "$app/qml/qv/cadrel"
cp "$runner" "$app/"
cp "$PW_BIN_DIR/Pagewright" "$PW_BIN_DIR/driver" "$PW_BIN_DIR/libTWAINDSM.so" "$app/"
cp -r "$PW_QML_DIR/qv/cadrel/Feedbridge" "$app/qml/qv/cadrel/"
export TMPDIR="$PW_TEST_TMP"
exec "$app/$(basename "$runner")" -import "$app/qml" -input "$qmldir" "$@"
