#pragma once
// Type bytes as the session numbers them, so the transport's tests carry realistic traffic. The
// transport itself passes any type through.

constexpr int PKT_HELLO = 16;
constexpr int PKT_FLOOR_BUSY = 48;
constexpr int PKT_TRACK_RELAY = 65;
constexpr int PKT_VOICE_ADPCM = 240;
constexpr int PKT_VOICE_MP3 = 241;
