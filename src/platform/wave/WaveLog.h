#pragma once
// Log lines of the waveform-audio layer that carry a text (a file name, a library's message).
// The diagnostics log takes integer arguments only, so the text is put into the line itself with
// any '%' escaped. Not for audio paths: the line is built on the stack, but a log write is a
// system call.

void WaveLogText(const char* szMessage, const char* szDetail);
