#pragma once
// The session's once-a-second clock, run by the main window's timer on the GUI thread: samples
// the own LISTEN and ONAIR buttons, ages the roster, the channel and the link, shows the status
// text, and sends hellos, status texts and track information.

class CSessionContext;

void OnPresenceTick(CSessionContext& ctx);
