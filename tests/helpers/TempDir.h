#pragma once
// A fresh directory under $TMPDIR, removed with everything in it at the end of the test.
// CTempCwd also makes it the working directory for its lifetime.

#include <string>

class CTempDir {
public:
    CTempDir();
    ~CTempDir();
    const std::string& Path() const { return m_szPath; }
    std::string File(const std::string& szName) const { return m_szPath + "/" + szName; }

private:
    std::string m_szPath;
};

class CTempCwd : public CTempDir {
public:
    CTempCwd();
    ~CTempCwd();

private:
    std::string m_szOld;
};

std::string ReadFileBytes(const std::string& szPath);
void WriteFileBytes(const std::string& szPath, const std::string& szData);
