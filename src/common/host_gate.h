// Whether the host that a scan run works for is still there. The worker shell installs its
// check; the result-picture writer asks before every file, so that nothing is written once the
// host has gone: its run is over, and no one would collect what is written.
#pragma once

namespace pw {

// check is called from any thread; nullptr removes it.
void setHostCheck(bool (*check)());
// True when no check is installed (tests, printer mode) or the installed check says so.
bool hostStillThere();

}  // namespace pw
