#pragma once
// Start-up and shutdown of the main window: reading the settings and starting the network, and
// stopping and saving. Thread rules: GUI thread only.

class CMainWindow;

// Runs once, from the event loop after the window was created.
void InitMainWindow(CMainWindow& wnd);
// Runs once, when the window closes: stops capture, asks the socket thread to end and writes
// the settings back.
void ShutdownMainWindow(CMainWindow& wnd);

// RemoteIp: the four address bytes in network order read as a little-endian signed integer
// (first octet in the lowest 8 bits).
int RemoteIpSetting(const unsigned char (&abAddr)[4]);
