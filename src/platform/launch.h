// Starting a program for the user, as the shell's "open" of a program file does, but with an
// argument list: every argument reaches the program unchanged, and no shell or command-line
// parsing stands in between.
#pragma once

#include <string>
#include <vector>

#include "win32_types.h"

using INT_PTR = intptr_t;

#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31

namespace pw {

// Starts program (a path; '\' reads as '/') with the arguments and does not wait for it. verb is
// "open" or null; directory, when given, is the program's current folder; showCommand is accepted
// and not used. As the shell's result: above 32 when the program started, else SE_ERR_FNF (no
// such program), SE_ERR_ACCESSDENIED (not runnable), SE_ERR_NOASSOC (another verb) or SE_ERR_OOM.
INT_PTR launchProgram(LPCWSTR verb, LPCWSTR program, const std::vector<std::wstring>& arguments, LPCWSTR directory,
                      INT showCommand);

}  // namespace pw
