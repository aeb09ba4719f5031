// Debugger output. There is no debugger channel here: the text goes to standard error,
// one line per call, only when the environment variable PW_DEBUG_OUTPUT is set (non-empty, not "0").
#pragma once

#include "win32_types.h"

void OutputDebugStringA(LPCSTR text);
void OutputDebugStringW(LPCWSTR text);
