// The installer's lookup of an installed component's program path by component code.
//
// The components are listed in the file named by PW_COMPONENTS, one a line: component code, tab,
// install state (a number), tab, program path; blank lines and lines starting with '#' are
// skipped, codes compare without regard to case. Without PW_COMPONENTS the only component known
// is the word processor's ({C0AC079D-A84B-4CBD-8DBA-F1BB44146899}), installed locally when
// lowriter or soffice is found on PATH; every other code is unknown.
#pragma once

#include "win32_types.h"

using INSTALLSTATE = int;

#define INSTALLSTATE_NOTUSED (-7)
#define INSTALLSTATE_BADCONFIG (-6)
#define INSTALLSTATE_INCOMPLETE (-5)
#define INSTALLSTATE_SOURCEABSENT (-4)
#define INSTALLSTATE_MOREDATA (-3)
#define INSTALLSTATE_INVALIDARG (-2)
#define INSTALLSTATE_UNKNOWN (-1)
#define INSTALLSTATE_BROKEN 0
#define INSTALLSTATE_ADVERTISED 1
#define INSTALLSTATE_ABSENT 2
#define INSTALLSTATE_LOCAL 3
#define INSTALLSTATE_SOURCE 4
#define INSTALLSTATE_DEFAULT 5

// The path goes into pathBuffer when one is given; *pathChars is the buffer's size in characters
// on entry and the path's length (without the terminating zero) on return. A buffer too small
// gives INSTALLSTATE_MOREDATA.
INSTALLSTATE MsiLocateComponentW(LPCWSTR component, LPWSTR pathBuffer, LPDWORD pathChars);
