#!/usr/bin/env bash
# Runs a test program from a copy in an application folder of its own, so that what it places
# beside itself (a stand-in Pagewright) stays in this test's temporary folder.
# Usage: run_copy_in_appdir.sh PROGRAM [options...]
set -eu
program="$1"; shift
app="${PW_TEST_TMP:?run through pw-qt-env}/app"
mkdir -p "$app"
cp "$program" "$app/"
export TMPDIR="$PW_TEST_TMP"
exec "$app/$(basename "$program")" "$@"
