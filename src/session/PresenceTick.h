#pragma once
// The session's once-a-second clock: takes the own LISTEN and ONAIR state into the own presence
// record, ages the roster, the channel and the link, reports the status snapshot to the window,
// and sends hellos,
// status texts and track information through pSender (null: nothing is sent).
//
// Thread rules: one thread at a time (the session clock's).

class CSessionContext;
class ISessionSender;

void RunPresenceTick(CSessionContext& ctx, ISessionSender* pSender);
// The same through the context's sender.
void OnPresenceTick(CSessionContext& ctx);
