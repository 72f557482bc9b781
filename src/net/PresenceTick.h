#pragma once
// The session's once-a-second clock, run by the main window's timer on the GUI thread: samples
// the own LISTEN and ONAIR buttons, ages the roster, the channel and the link, shows the status
// text, and sends hellos, status texts and track information.

class CTrackInfo;

// The track receiver the tick reads (null: no track information, the default text is sent).
void SetPresenceTrackInfo(CTrackInfo* pTrackInfo);

void OnPresenceTick();

// Back to the start-up state: tick count 0, holder marker one space (for tests).
void ResetPresenceTick();
