#pragma once
// Captures what the process writes to standard output (the diagnostics log) while it lives.

#include <string>

class CStdoutCapture {
public:
    CStdoutCapture();
    ~CStdoutCapture();
    // Everything written so far (stdout stays captured).
    std::string Text() const;
    // Lines of the captured text that contain szPart.
    int CountLines(const std::string& szPart) const;

private:
    int m_fdSaved = -1;
    std::string m_szPath;
};
