// Any bytes as CP932 and as UTF-8: the conversions never crash nor read past the input, and a cut
// never grows the text nor ends inside a two-byte character.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Cp932.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    const std::string bytes(reinterpret_cast<const char*>(pData), nSize);
    const std::string szUtf8 = Cp932ToUtf8(bytes);
    (void)Utf8ToCp932(bytes);
    if (!IsValidUtf8(szUtf8)) {
        __builtin_trap();  // whatever came in, what goes out is UTF-8
    }
    (void)Utf8ToCp932(szUtf8);
    const size_t nMax = nSize > 0 ? pData[0] % 40 : 0;
    const std::string_view cut = CutCp932(bytes, nMax);
    if (cut.size() > nMax || cut.size() > bytes.size() ||
        std::string_view(bytes).substr(0, cut.size()) != cut) {
        __builtin_trap();
    }
    // The cut ends on a character boundary: walking it never needs a byte beyond it.
    for (size_t i = 0; i < cut.size(); ++i) {
        if (IsCp932LeadByte(static_cast<unsigned char>(cut[i]))) {
            if (i + 1 >= cut.size()) {
                __builtin_trap();
            }
            ++i;
        }
    }
    return 0;
}
