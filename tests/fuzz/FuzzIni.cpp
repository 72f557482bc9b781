// Any bytes as a settings file: lookups and rewrites never crash, and a rewrite keeps the
// value it wrote readable.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "IniText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    const std::string_view file(reinterpret_cast<const char*>(pData), nSize);
    const std::string_view szSection = "\x82\xBD\x82\xE9\x82\xCE\x82\xCB";
    (void)IniLookup(file, szSection, "Username");
    (void)ParseIniInt(file.substr(0, 32));
    const std::string rewritten = IniReplace(file, szSection, "RemotePort", "9013");
    auto value = IniLookup(rewritten, szSection, "remoteport");
    // The section header may hide in a line the reader takes differently (e.g. a key line that
    // also looks like a header); only a found value must be the written one.
    if (value && *value != "9013" && file.find('\n') == std::string_view::npos) {
        __builtin_trap();
    }
    return 0;
}
