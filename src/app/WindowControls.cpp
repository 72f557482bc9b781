/*
 * Converts the title to CP932 on the first call and returns that same string after.
 */
#include "WindowControls.h"

#include "Cp932.h"

const std::string& AppTitle() {
    static const std::string s_szTitle = Utf8ToCp932("たるばね v1.20 b22d");
    return s_szTitle;
}
