#pragma once
// The headless server's command line: "--server" runs the program as a server without a window
// and without sound devices, configured by options instead of a hand-edited talvane.ini. Each
// option takes its value as "--opt VALUE" or "--opt=VALUE". Qt-free, so that it is parsed
// before any global object is built.
//
// Thread rules: parsed once, before main() (EarlyCommandLine.cpp); read-only afterwards.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

enum class ECodecChoice { Adpcm, Mp3, Opus };

struct SServerOptions {
    std::optional<int> nPort;             // 0..65535; 0: any free port (logged)
    std::optional<uint32_t> nSecureCode;  // the PIN every datagram carries
    std::string szPassphraseFile;         // secure mode's passphrase, the file's first line
    std::string szPassphrase;             // read from that file before the state folder is entered
    std::optional<std::string> szNameCp932;  // the server's name in the roster, 1..16 bytes
    std::optional<ECodecChoice> eCodec;
    std::string szStateDir;  // where talvane.ini is kept; empty: the working directory
};

enum class EServerArgs {
    None,   // no "--server" and none of its options: the desktop program runs as always
    Run,    // run the headless server with the options parsed
    Error,  // szError says why; nothing runs
};

EServerArgs ParseServerOptions(int argc, const char* const* argv, SServerOptions& opts,
                               std::string& szError);

// The passphrase as the file holds it: the first line without its line ending, at most
// PASSPHRASE_FILE_MAX_BYTES bytes read. False with szError when the file cannot be read or holds
// no passphrase.
constexpr size_t PASSPHRASE_FILE_MAX_BYTES = 4096;
bool ReadPassphraseFile(const std::string& szPath, std::string& szPassphrase, std::string& szError);

// Parses the command line; for "--server" reads the passphrase file, enters the state folder
// (made, private to the user, when missing) and chooses the silent audio backend, before any
// global object exists. Returns -1 to go on, or the exit code after the reason went to pErr.
int PrepareHeadlessServer(int argc, const char* const* argv, std::FILE* pErr);

// The options of this run, or null when the desktop program runs. Set before main().
const SServerOptions* HeadlessServerOptions();
void SetHeadlessServerOptions(const SServerOptions& opts);
