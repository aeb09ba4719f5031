// The Win32 calls this system uses, in one include.
#pragma once

#include "debugapi.h"
#include "filemap.h"
#include "handles.h"
#include "message_queue.h"
#include "process.h"
#include "profile.h"
#include "win32_types.h"
#include "windows_msg.h"
