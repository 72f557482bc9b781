#pragma once
// The libmpg123 set-up both MP3 decoders share: a handle for a live stream of voice payloads.

#include <mpg123.h>

// Quiet on the console; no gapless trimming (a live stream has no start or end to trim, and
// garbage that looks like an info frame must not cut audio); resync over any amount of junk so
// that one bad payload never ends the stream. Every rate is accepted as stereo s16 so that a
// stream at another rate decodes (and is then dropped by the caller) instead of failing on every
// frame. With nFeedPoolBuffers > 0 the handle keeps that many feed buffers of nFeedBufferBytes,
// so feeding within that size never allocates. Nothing when libmpg123 cannot give stereo s16 at
// nRate; the caller opens the feed.
mpg123_handle* CreateLiveMp3Handle(long nRate, int nFeedPoolBuffers = 0, int nFeedBufferBytes = 0);
